// Faults of the rack while a stress load runs: modules pulled and plugged
// back, transfers failing with an errno, a slow bus, the rack's server gone.
// A shell command on the faulted module answers "Input/output error", every
// line the daemon writes names the module and the errno, nothing else
// fails, and once the fault is lifted the load runs clean and the modules
// hold each owner's last write.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "emulation.h"
#include "mounted_rack.h"
#include "stress_process.h"
#include "text_files.h"

namespace rackfs::e2e {
namespace {

using namespace std::chrono_literals;
using testing_support::Lines;

struct Fault {
  const char* name;
  const char* inject;  // control lines
  const char* lift;
  // A shell command (in the mount) on the faulted module, and whether it
  // must fail with an I/O error while the fault lasts.
  const char* command;
  bool commandFails;
  int lineErrno;  // the errno every daemon line names; 0: no line at all
};

void PrintTo(const Fault& fault, std::ostream* out) {
  *out << fault.name;
}

// A module that is pulled out gets no acknowledge: EREMOTEIO. Failures are
// injected with a count no load exhausts, and cancelled with count 0.
const Fault kFaults[] = {
    {"unplug_digital_output", "unplug digital-output 0\n", "plug digital-output 0 keep\n",
     "cat digital-output/0/state.txt", true, EREMOTEIO},
    {"unplug_digital_input", "unplug digital-input 1\n", "plug digital-input 1 keep\n",
     "cat digital-input/1/channel/4/state.bin", true, EREMOTEIO},
    {"unplug_analog_output", "unplug analog-output 0\n", "plug analog-output 0 keep\n",
     "echo 2.5 > analog-output/0/channel/1/volts.txt", true, EREMOTEIO},
    {"unplug_analog_input", "unplug analog-input 2\n", "plug analog-input 2 keep\n",
     "cat analog-input/2/channel/3/volts.txt", true, EREMOTEIO},
    {"fail_eio", "fail 3 0x20 1000000 EIO\n", "fail 3 0x20 0 EIO\n",
     "cat digital-output/0/channel/2/state.txt", true, EIO},
    {"fail_eremoteio", "fail 3 0x21 1000000 EREMOTEIO\n", "fail 3 0x21 0 EREMOTEIO\n",
     "cat digital-output/1/state.bin", true, EREMOTEIO},
    {"fail_etimedout", "fail 1 0x48 1000000 ETIMEDOUT\n", "fail 1 0x48 0 ETIMEDOUT\n",
     "cat analog-input/0/channel/0/raw.txt", true, ETIMEDOUT},
    {"slow_bus", "bus-speed 100000\n", "bus-speed 0\n", "cat digital-input/0/state.txt", false, 0},
};

// "I2C read failed for digital-output 0: I2C ioctl write-read addr=0x20
// reg=0x12 readlen=2 failed (errno 121): Remote I/O error"
bool IsFaultLine(const std::string& line, int error) {
  static const std::regex form(
      "I2C (read|write) failed for (digital-output|digital-input|analog-output|analog-input) "
      "[0-7]( channel [0-9]+)?: I2C ioctl .* failed \\(errno ([0-9]+)\\): (.*)");
  // A file that failed too often in a second says so once, with its last
  // line, and so do all files together past the log's overall limit.
  static const std::regex summary(
      "[0-9]+ more failures? of (?:[a-z0-9/.-]+|[0-9]+ files?) not printed; the last: (.*)");
  std::smatch match;
  if (std::regex_match(line, match, summary)) return IsFaultLine(match[1].str(), error);
  return std::regex_match(line, match, form) && match[4] == std::to_string(error) &&
         match[5] == std::strerror(error);
}

class FaultMatrixTest : public testing::TestWithParam<Fault> {
 protected:
  void SetUp() override {
    RACKFS_SKIP_UNDER_EMULATION(testing_support::kStartsTargetPrograms);
    if (!CanMount()) GTEST_SKIP() << "needs root and /dev/fuse";
    dir_ = testing_support::MakeTempDir("rackfs-fault");
    rack_ = std::make_unique<SimulatedRack>(dir_, StressRackOptions());
    ASSERT_TRUE(rack_->Started()) << rack_->Process().Stderr();
    daemon_ = std::make_unique<Daemon>(dir_, *rack_);
    ASSERT_TRUE(daemon_->WaitCreated())
        << daemon_->Process().Stdout() << daemon_->Process().Stderr();
  }
  void TearDown() override {
    stress_.reset();
    daemon_.reset();
    rack_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  testing_support::RunResult InMount(const std::string& command) {
    return Shell("cd " + daemon_->MountPoint() + " && " + command, dir_, 60s);
  }

  // Runs the load to its end (early by SIGINT) and checks its verdict.
  void FinishLoad(const char* phase) {
    stress_->Process().Signal(SIGINT);
    ASSERT_TRUE(stress_->Process().Wait(120s)) << phase;
    EXPECT_EQ(stress_->Process().ExitStatus(), 0)
        << phase << ":\n"
        << stress_->Process().Stdout() << stress_->Process().Stderr();
    std::printf("%s: %s", phase, stress_->Process().Stdout().c_str());
  }

  std::string dir_;
  std::unique_ptr<SimulatedRack> rack_;
  std::unique_ptr<Daemon> daemon_;
  std::unique_ptr<StressProcess> stress_;
};

TEST_P(FaultMatrixTest, AnswersWithItsErrnoAndRecovers) {
  const Fault& fault = GetParam();
  stress_ = std::make_unique<StressProcess>(
      dir_, *rack_, *daemon_, std::vector<std::string>{"--seconds", "600", "--tolerate-eio"});
  ASSERT_TRUE(stress_->WaitRunning(*rack_)) << stress_->Process().Stderr();

  ASSERT_EQ(rack_->Control(fault.inject), 0);
  const auto during = InMount(fault.command);
  if (fault.commandFails) {
    EXPECT_NE(during.exitStatus, 0) << fault.command;
    EXPECT_NE(during.err.find("Input/output error"), std::string::npos) << during.err;
  } else {
    EXPECT_EQ(during.exitStatus, 0) << during.err;
  }
  // The fault lasts until the load has met it many times (its lines are
  // checked below), or, where it gives no line, for more shell commands.
  if (fault.lineErrno != 0) {
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] { return Lines(daemon_->Process().Stderr()).size() >= 20; }, 60s));
  } else {
    for (int i = 0; i < 10; ++i) EXPECT_EQ(InMount(fault.command).exitStatus, 0);
  }
  ASSERT_EQ(rack_->Control(fault.lift), 0);
  FinishLoad("under the fault");

  for (const std::string& line : Lines(daemon_->Process().Stderr())) {
    EXPECT_TRUE(fault.lineErrno != 0 && IsFaultLine(line, fault.lineErrno)) << line;
  }
  const size_t linesDuringFault = daemon_->Process().Stderr().size();

  // Lifted: a strict load (no error tolerated) and the command succeed.
  stress_ = std::make_unique<StressProcess>(dir_, *rack_, *daemon_,
                                            std::vector<std::string>{"--seconds", "3"});
  ASSERT_TRUE(stress_->Process().Wait(120s));
  EXPECT_EQ(stress_->Process().ExitStatus(), 0)
      << stress_->Process().Stdout() << stress_->Process().Stderr();
  std::printf("after the fault: %s", stress_->Process().Stdout().c_str());
  const auto after = InMount(fault.command);
  EXPECT_EQ(after.exitStatus, 0) << fault.command << ": " << after.err;
  // Only the summaries of the fault's last second may follow it.
  for (const std::string& line : Lines(daemon_->Process().Stderr().substr(linesDuringFault))) {
    EXPECT_TRUE(line.find(" not printed; the last: ") != std::string::npos &&
                IsFaultLine(line, fault.lineErrno))
        << line;
  }
  EXPECT_EQ(daemon_->Process().Stderr().find("Sanitizer"), std::string::npos);
  EXPECT_EQ(rack_->Process().Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixTest, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<Fault>& info) {
                           return std::string(info.param.name);
                         });

// The rack's server killed under the daemon: every bus request fails, reads
// and writes answer EIO with a line, nothing hangs, and the daemon still
// stops cleanly.
TEST(ServerGoneTest, ReadsAndWritesFailAndTheDaemonStillStops) {
  RACKFS_SKIP_UNDER_EMULATION(testing_support::kStartsTargetPrograms);
  if (!CanMount()) GTEST_SKIP() << "needs root and /dev/fuse";
  const std::string dir = testing_support::MakeTempDir("rackfs-server-gone");
  {
    SimulatedRack rack(dir, StressRackOptions());
    ASSERT_TRUE(rack.Started()) << rack.Process().Stderr();
    Daemon daemon(dir, rack);
    ASSERT_TRUE(daemon.WaitCreated()) << daemon.Process().Stdout() << daemon.Process().Stderr();
    StressProcess stress(dir, rack, daemon, {"--seconds", "600", "--tolerate-eio"});
    ASSERT_TRUE(stress.WaitRunning(rack)) << stress.Process().Stderr();

    rack.Process().Signal(SIGKILL);
    ASSERT_TRUE(rack.Process().Wait(30s));
    const std::string mount = daemon.MountPoint();
    for (const char* command :
         {"cat digital-output/0/state.txt", "echo 1 > digital-output/1/channel/0/state.txt",
          "cat analog-input/3/channel/1/amps.txt", "echo 100 > analog-output/0/channel/0/raw.txt",
          "cat digital-input/0/channel/9/state.txt"}) {
      const auto result = Shell("cd " + mount + " && " + command, dir, 60s);
      EXPECT_NE(result.exitStatus, 0) << command;
      EXPECT_NE(result.err.find("Input/output error"), std::string::npos) << command << result.err;
    }
    // The listing never needed the bus.
    EXPECT_EQ(Shell("ls " + mount, dir).out, KindDirectoryListing());

    // Requests in flight when the server went away are aborted
    // (ECONNABORTED); later ones find no connection (ENOTCONN).
    ASSERT_TRUE(WaitForText([&] { return daemon.Process().Stderr(); }, "\n", 60s));
    stress.Process().Signal(SIGKILL);
    ASSERT_TRUE(stress.Process().Wait(30s));
    for (const std::string& line : Lines(daemon.Process().Stderr())) {
      EXPECT_TRUE(IsFaultLine(line, ENOTCONN) || IsFaultLine(line, ECONNABORTED)) << line;
    }

    daemon.Process().Signal(SIGINT);
    ASSERT_TRUE(daemon.Process().Wait(60s)) << daemon.Process().ThreadStates();
    EXPECT_EQ(daemon.Process().TermSignal(), SIGINT);
    EXPECT_NE(daemon.Process().Stdout().find("Unmounted " + mount + ".\n"), std::string::npos)
        << daemon.Process().Stdout();
    EXPECT_FALSE(testing_support::IsMounted(mount));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace rackfs::e2e
