// The output watchdog: its file at the root of the tree, and what it sends
// to the simulated rack when it expires.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fs/attribute_handlers.h"
#include "fs/file_operations.h"
#include "fs/output_watchdog.h"
#include "path_handlers.h"
#include "rack_fixture.h"
#include "text_files.h"

namespace rackfs {
namespace {

using namespace std::chrono_literals;
using testing::RackState;
using testing::StderrCapture;
using Wire = std::vector<std::string>;

class WatchdogTest : public ::testing::Test {
 protected:
  WatchdogTest()
      : rig_(sim::RackBuilder()
                 .DigitalOutput(0)
                 .DigitalOutput(2)
                 .AnalogOutput(1)
                 .DigitalInput(0)
                 .Build()) {}

  // A watchdog of the given timeout shown in the tree, not started.
  OutputWatchdog& Arm(std::chrono::nanoseconds timeout, const std::string& text,
                      const SafeState& safe = {}) {
    // The tree gets a plain pointer into the optional, so it is set again after each emplace.
    // Starting is left to the test, which can first prepare outputs or look at the unstarted
    // state.
    watchdog_.emplace(fs().Modules, safe, timeout, text);
    fs().Watchdog = &*watchdog_;
    return *watchdog_;
  }
  RackFilesystem& fs() { return rig_.State(); }
  bool WaitForExpiries(uint64_t count) {
    // The count may pass the wanted value between two looks, so the wait ends on at least that
    // many.
    return testing_support::WaitUntil([&] { return watchdog_->Expiries() >= count; }, 5s);
  }

  RackState rig_;
  std::optional<OutputWatchdog> watchdog_;  // stopped before the rack goes
};

TEST_F(WatchdogTest, TheRootShowsTheFileOnlyWithAWatchdog) {
  struct stat st {};
  EXPECT_EQ(Getattr(fs(), "/watchdog", &st), -ENOENT);
  EXPECT_EQ(Write(fs(), "/watchdog", "x", 1, 0), -ENOENT);
  std::vector<std::string> root = {".", ".."};
  for (const ModuleKindInfo& kind : kModuleKinds) root.emplace_back(kind.DirectoryName);
  EXPECT_EQ(List(fs(), "/"), root);

  Arm(5s, "5");
  root.emplace_back("watchdog");
  EXPECT_EQ(List(fs(), "/"), root);
  for (const char* path : {"/watchdog", "//watchdog/"}) {
    ASSERT_EQ(Getattr(fs(), path, &st), 0) << path;
    EXPECT_EQ(st.st_mode, S_IFREG | 0666u);
    EXPECT_EQ(st.st_size, 48);
  }
  EXPECT_EQ(Getattr(fs(), "/watchdog/x", &st), -ENOENT);
  EXPECT_EQ(Getattr(fs(), "/digital-output/watchdog", &st), -ENOENT);
  EXPECT_EQ(Getattr(fs(), "/digital-output/0/watchdog", &st), -ENOENT);
}

TEST_F(WatchdogTest, TheFileShowsTheTimeoutAndTakesAnyWriteWithoutTheBus) {
  Arm(std::chrono::milliseconds(2500), "2.5");
  // Not started yet (the tree is mounted first): the whole timeout is left.
  EXPECT_EQ(ReadAll(fs(), "/watchdog"), "timeout 2.5\nleft 2.500\nexpired no\n");
  fuse_file_info fi{};
  fi.flags = O_RDWR;
  EXPECT_EQ(Open(fs(), "/watchdog", &fi), 0);
  EXPECT_EQ(Release(fs(), &fi), 0);
  EXPECT_EQ(Truncate(fs(), "/watchdog"), 0);
  for (const off_t offset : {off_t{0}, off_t{32}, off_t{4096}}) {
    EXPECT_EQ(Write(fs(), "/watchdog", "anything\n", 9, offset), 9) << offset;
  }
  EXPECT_EQ(Write(fs(), "/watchdog", "", 0, 0), 0);
  EXPECT_EQ(rig_.TakeWire(), Wire{});

  watchdog_->Start();
  const std::string text = ReadAll(fs(), "/watchdog");
  ASSERT_EQ(text.rfind("timeout 2.5\nleft ", 0), 0u) << text;
  const double left = std::stod(text.substr(text.find("left ") + 5));
  EXPECT_GT(left, 0.0);
  EXPECT_LE(left, 2.5);
  EXPECT_TRUE(text.ends_with("\nexpired no\n")) << text;
}

TEST_F(WatchdogTest, ExpiryDrivesEveryAnsweringOutputToItsSafeState) {
  SafeState safe;
  safe.SetWord(ModuleKind::DigitalOutput, 2, 0x8001);
  safe.SetChannel(ModuleKind::AnalogOutput, 1, 0, 10.0);
  safe.SetChannel(ModuleKind::AnalogOutput, 1, 1, 2.5);
  Arm(100ms, "0.1", safe);
  fs().Modules.Find<DigitalOutputModule>(ModuleKind::DigitalOutput, 0)->WriteState(0xFFFF);
  rig_.TakeWire();
  StderrCapture err;
  watchdog_->Start();
  ASSERT_TRUE(WaitForExpiries(1));
  EXPECT_EQ(testing_support::ByBus(rig_.TakeWire()),
            (Wire{"bus=1 W59[01 11] W59[02 F0 FF] W59[04 00 40] ok",
                  "bus=3 W20[00 00 00] W20[12 00 00] ok", "bus=3 W22[00 00 00] W22[12 01 80] ok"}));
  EXPECT_EQ(err.Text(),
            "Watchdog expired after 0.1 s without an output write; outputs set to their safe "
            "state.\n");
  EXPECT_EQ(ReadAll(fs(), "/analog-output/1/channel/1/raw.txt"), "1024\n");
  EXPECT_EQ(ReadAll(fs(), "/watchdog"), "timeout 0.1\nleft 0.000\nexpired yes\n");

  // Expired, it stays quiet until a write arms it again.
  EXPECT_EQ(Write(fs(), "/digital-output/0/state.bin", "\x01\x00", 2, 0), 2);
  rig_.TakeWire();
  ASSERT_TRUE(WaitForExpiries(2));
  EXPECT_EQ(rig_.TakeWire().size(), 3u);
}

// A refused write (a bad value, an input, a file the rack does not hold)
// is no sign of life; a write the module took is.
TEST_F(WatchdogTest, RefusedWritesLeaveTheDeadlineWhereItWas) {
  Arm(800ms, "0.8");
  watchdog_->Start();
  // Time left only shrinks, unless something restarts the countdown.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return watchdog_->TimeLeft() < 400ms; }, 5s));
  struct Refused {
    const char* path;
    const char* value;
    int error;
  };
  const Refused refused[] = {
      {"/digital-output/0/channel/1/state.txt", "2", -EINVAL},
      {"/digital-output/0/state.txt", "12", -EINVAL},
      {"/analog-output/1/channel/0/volts.txt", "11", -EINVAL},
      {"/digital-input/0/state.txt", "1", -EACCES},
      {"/digital-output/1/state.txt", "1", -ENOENT},
  };
  for (const Refused& write : refused) {
    EXPECT_EQ(Write(fs(), write.path, write.value, std::strlen(write.value), 0), write.error)
        << write.path;
    EXPECT_LT(watchdog_->TimeLeft(), 400ms) << write.path << " " << write.value;
  }
  EXPECT_EQ(watchdog_->Expiries(), 0u);
  EXPECT_EQ(Write(fs(), "/analog-output/1/channel/0/volts.txt", "1", 1, 0), 1);
  EXPECT_GT(watchdog_->TimeLeft(), 400ms);
}

// Woken at the deadline it slept to, the watchdog finds the one the writes
// moved it to, and sleeps on: writes that never pause keep it from expiring.
TEST_F(WatchdogTest, WritesBeforeEachDeadlineKeepItFromExpiring) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kTimeout{300};
  Arm(kTimeout, "0.3");
  watchdog_->Start();
  // Four timeouts of writes to the watchdog file, back to back (no bus).
  Clock::duration longestGap{};
  Clock::time_point last = Clock::now();
  const Clock::time_point end = last + 4 * kTimeout;
  while (last < end) {
    ASSERT_EQ(Write(fs(), "/watchdog", "x", 1, 0), 1);
    const Clock::time_point now = Clock::now();
    longestGap = std::max(longestGap, now - last);
    last = now;
  }
  // A writer that stalled for a whole timeout may rightly have seen one.
  if (longestGap < kTimeout / 2) {
    EXPECT_EQ(watchdog_->Expiries(), 0u);
  }
  // Left alone, it expires once.
  ASSERT_TRUE(WaitForExpiries(1));
  EXPECT_EQ(rig_.TakeWire().size(), 3u);
}

// A module that could not be set at the expiry (unplugged, then plugged
// back with its outputs on) is owed its safe state: writes to the other
// outputs keep the watchdog armed but leave that debt, and the module is
// set once it answers.
TEST_F(WatchdogTest, AModuleOwedItsSafeStateIsSetOnceItAnswersWhileOthersAreWritten) {
  Arm(1s, "1");
  fs().Modules.Find<DigitalOutputModule>(ModuleKind::DigitalOutput, 0)->WriteState(0xFFFF);
  rig_.Rack().Unplug(sim::ModuleKind::DigitalOutput, 0);
  StderrCapture err;
  watchdog_->Start();
  ASSERT_TRUE(WaitForExpiries(1));
  EXPECT_NE(err.Text().find("Watchdog could not set digital-output 0 to its safe state: "),
            std::string::npos)
      << err.Text();
  rig_.Rack().Plug(sim::ModuleKind::DigitalOutput, 0, sim::SimBus::Replug::KeepRegisters);
  ASSERT_EQ(rig_.Rack().DigitalOutputLatch(0), 0xFFFF);

  // Another output written every 20 ms, well within the timeout, until the
  // owed module is set (or for as long as a wait may take).
  bool set = false;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (int i = 0; !set && std::chrono::steady_clock::now() < deadline; ++i) {
    const char* word = i % 2 == 0 ? "1000000000000000\n" : "0000000000000001\n";
    ASSERT_EQ(Write(fs(), "/digital-output/2/state.txt", word, 17, 0), 17);
    std::this_thread::sleep_for(20ms);
    set = rig_.Rack().DigitalOutputLatch(0) == 0;
  }
  EXPECT_TRUE(set) << err.Text();
  EXPECT_NE(err.Text().find("Watchdog set digital-output 0 to its safe state.\n"),
            std::string::npos)
      << err.Text();
  // Armed all along: the writes kept it from a second expiry.
  EXPECT_EQ(watchdog_->Expiries(), 1u);
}

TEST_F(WatchdogTest, StoppedBeforeItsDeadlineItLeavesTheOutputs) {
  // An hour cannot run out during the test, so any expiry or traffic seen here would come from
  // stopping.
  Arm(1h, "3600");
  watchdog_->Start();
  watchdog_->Stop();
  EXPECT_EQ(watchdog_->Expiries(), 0u);
  EXPECT_EQ(rig_.TakeWire(), Wire{});
}

}  // namespace
}  // namespace rackfs
