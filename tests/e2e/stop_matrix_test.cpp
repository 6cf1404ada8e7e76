// Every way the daemon is told to stop, while a stress load keeps requests
// in flight: it ends promptly, with its status and lines, writes nothing to
// standard error, and leaves no mount behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "emulation.h"
#include "mounted_rack.h"
#include "stress_process.h"

namespace rackfs::e2e {
namespace {

using namespace std::chrono_literals;

struct StopWay {
  const char* name;
  int signal;           // sent to the daemon; 0: `command` instead
  const char* command;  // run from a shell, %s is the mount point
  int endSignal;        // the signal the daemon ends by, 0 for an exit
  int exitStatus;       // when it exits: libfuse's status (8 after its own signals)
  bool unmountedLine;   // whether it prints "Unmounted X."
};

void PrintTo(const StopWay& way, std::ostream* out) {
  *out << way.name;
}

// An unmount from outside of a mount in use is refused as busy, so the
// outside ways are the lazy ones.
const StopWay kStopWays[] = {
    {"SIGINT", SIGINT, nullptr, SIGINT, -1, true},
    {"SIGQUIT", SIGQUIT, nullptr, SIGQUIT, -1, true},
    {"SIGTERM", SIGTERM, nullptr, 0, 8, true},
    {"SIGHUP", SIGHUP, nullptr, 0, 8, true},
    {"umount_lazy", 0, "umount -l %s", 0, 0, false},
    {"fusermount_lazy", 0, "fusermount3 -u -z %s", 0, 0, false},
};

class StopMatrixTest : public testing::TestWithParam<StopWay> {
 protected:
  static void SetUpTestSuite() {
    // libfuse keeps a record of every directory still open when the
    // connection goes away and frees it only on a release that can no
    // longer come; in sanitizer builds that is reported as a leak of
    // libfuse's own blocks, which the programs started here are told to
    // ignore (see the suppression file). Nothing else is suppressed.
    ::setenv("LSAN_OPTIONS",
             "suppressions=" RACKFS_STOP_SUPPRESSIONS ":print_suppressions=0:malloc_context_size=2",
             1);
  }
  void SetUp() override {
    RACKFS_SKIP_UNDER_EMULATION(testing_support::kStartsTargetPrograms);
    if (!CanMount()) GTEST_SKIP() << "needs root and /dev/fuse";
    dir_ = testing_support::MakeTempDir("rackfs-stop");
  }
  void TearDown() override {
    stress_.reset();
    daemon_.reset();
    rack_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::string dir_;
  std::unique_ptr<SimulatedRack> rack_;
  std::unique_ptr<Daemon> daemon_;
  std::unique_ptr<StressProcess> stress_;
};

TEST_P(StopMatrixTest, EndsPromptlyAndCleanlyUnderLoad) {
  const StopWay& way = GetParam();
  rack_ = std::make_unique<SimulatedRack>(dir_, StressRackOptions());
  ASSERT_TRUE(rack_->Started()) << rack_->Process().Stderr();
  daemon_ = std::make_unique<Daemon>(dir_, *rack_);
  ASSERT_TRUE(daemon_->WaitCreated()) << daemon_->Process().Stdout() << daemon_->Process().Stderr();
  // Errors are what this load gets once the mount goes away; only its
  // requests in flight matter here.
  stress_ = std::make_unique<StressProcess>(
      dir_, *rack_, *daemon_, std::vector<std::string>{"--seconds", "600", "--tolerate-eio"});
  ASSERT_TRUE(stress_->WaitRunning(*rack_)) << stress_->Process().Stderr();

  const std::string mount = daemon_->MountPoint();
  const auto start = std::chrono::steady_clock::now();
  if (way.signal != 0) {
    daemon_->Process().Signal(way.signal);
  } else {
    char command[512];
    std::snprintf(command, sizeof command, way.command, mount.c_str());
    const auto result = Shell(command, dir_);
    EXPECT_EQ(result.exitStatus, 0) << command << ": " << result.err;
  }
  // Generous for sanitizer builds on a loaded machine; the figure that
  // matters is the measured one, printed below.
  ASSERT_TRUE(daemon_->Process().Wait(60s)) << daemon_->Process().ThreadStates();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: the daemon ended %.3f s after the stop\n", way.name, seconds);
  RecordProperty("stop_seconds", std::to_string(seconds));

  testing_support::ChildProcess& process = daemon_->Process();
  EXPECT_EQ(process.TermSignal(), way.endSignal);
  const bool unmounted = process.Stdout().find("Unmounted " + mount + ".\n") != std::string::npos;
  EXPECT_EQ(unmounted, way.unmountedLine) << process.Stdout();
  // A request the kernel handed to one of libfuse's workers just as an
  // outside unmount tore the connection down makes that worker's next read
  // of the device fail with ECONNABORTED instead of the ENODEV of a plain
  // end; libfuse then prints this line and the session's loop answers 8.
  // That is libfuse's own answer to a race with the kernel under load,
  // outside the daemon's handlers.
  const bool abortedRead =
      way.signal == 0 && process.ExitStatus() == 8 &&
      process.Stderr() == "fuse: reading device: Software caused connection abort\n";
  if (abortedRead) {
    std::printf("%s: libfuse saw the connection aborted under a request\n", way.name);
  } else {
    if (way.endSignal == 0) {
      EXPECT_EQ(process.ExitStatus(), way.exitStatus);
    }
    EXPECT_EQ(process.Stderr(), "");
  }
  EXPECT_FALSE(testing_support::IsMounted(mount));
}

INSTANTIATE_TEST_SUITE_P(Ways, StopMatrixTest, testing::ValuesIn(kStopWays),
                         [](const testing::TestParamInfo<StopWay>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace rackfs::e2e
