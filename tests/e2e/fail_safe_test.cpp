// Outputs that fail safe, through the real mount over the simulated rack:
// the watchdog's expiry on the wire, what keeps it from expiring, safe=
// values from the channel table, every way out with --safe-on-stop (and
// without), and rackfs-safe-state after a daemon was killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "common/whole_file.h"
#include "mounted_rack.h"
#include "rack_and_daemon.h"
#include "text_files.h"

namespace rackfs::e2e {
namespace {

using namespace std::chrono_literals;

const char kExpired05[] =
    "Watchdog expired after 0.5 s without an output write; outputs set to their safe state.";

const std::vector<std::string> kRack = {"-m", "digital-output 0", "-m", "digital-output 1",
                                        "-m", "analog-output 0",  "-m", "digital-input 0"};

// The whole file, or an empty text when it cannot be read.
std::string ReadFile(const std::string& path) {
  std::string content;
  int error = 0;
  return TryReadWholeFile(path.c_str(), content, error) ? content : std::string();
}

class FailSafeTest : public RackAndDaemonTest {
 protected:
  FailSafeTest() : RackAndDaemonTest("rackfs-fail-safe") {}

  bool Start(const std::vector<std::string>& daemonOptions) {
    transcript_ = dir_ + "/transcript";
    std::vector<std::string> rackOptions = kRack;
    rackOptions.insert(rackOptions.end(), {"-t", transcript_});
    return StartRackAndDaemon(rackOptions, daemonOptions);
  }
  testing_support::RunResult Sh(const std::string& command) {
    return Shell("cd " + daemon_->MountPoint() + " && " + command, dir_);
  }
  void Run(const std::string& command) {
    const auto result = Sh(command);
    ASSERT_EQ(result.exitStatus, 0) << command << ": " << result.err;
  }
  // What the rack's modules hold now, one line each.
  std::string Rack() const { return ReadFile(rack_->ControlPath()); }
  // The outputs driven: digital output 0 channel 3 on, 1 all on but channel
  // 0, analog output 0 at 5 V and raw 4095.
  void DriveOutputs() {
    Run("echo 1 > digital-output/0/channel/3/state.txt && "
        "echo 1111111111111110 > digital-output/1/state.txt && "
        "echo 5 > analog-output/0/channel/0/volts.txt && "
        "echo 4095 > analog-output/0/channel/1/raw.txt");
    ASSERT_NE(Rack().find("digital-output 0 bus=3 address=0x20 plugged latch=0x0008"),
              std::string::npos)
        << Rack();
  }
  bool RackShows(const std::string& part) {
    return WaitForText([&] { return Rack(); }, part, 5s);
  }
  // The default safe state, as the rack's modules hold it.
  void ExpectDefaultSafeState() {
    const std::string rack = Rack();
    EXPECT_NE(rack.find("digital-output 0 bus=3 address=0x20 plugged latch=0x0000"),
              std::string::npos)
        << rack;
    EXPECT_NE(rack.find("digital-output 1 bus=3 address=0x21 plugged latch=0x0000"),
              std::string::npos)
        << rack;
    EXPECT_NE(rack.find("analog-output 0 bus=1 address=0x58 plugged codes=0,0 range=0x11"),
              std::string::npos)
        << rack;
  }
  size_t Count(const std::string& text, const std::string& part) const {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++count;
    }
    return count;
  }

  std::string transcript_;
};

TEST_F(FailSafeTest, TheWatchdogSetsEveryOutputModuleSafeWithOneRequestEach) {
  if (!Start({"-w", "0.5"})) return;
  EXPECT_EQ(ReadFile(daemon_->Path("watchdog")).rfind("timeout 0.5\nleft 0.", 0), 0u);
  DriveOutputs();
  const size_t before = ReadFile(transcript_).size();
  ASSERT_TRUE(WaitForText([&] { return daemon_->Process().Stderr(); }, kExpired05, 5s))
      << daemon_->Process().Stderr();

  // One request per module, the set-up first; nothing else on the wire
  // (each bus's in module order, the buses at once).
  std::vector<std::string> wire;
  std::istringstream lines(ReadFile(transcript_).substr(before));
  for (std::string line; std::getline(lines, line);)
    wire.push_back(line.substr(line.find(' ') + 1));
  EXPECT_EQ(testing_support::ByBus(wire), (std::vector<std::string>{
                                              "bus=1 W58[01 11] W58[02 00 00] W58[04 00 00] ok",
                                              "bus=3 W20[00 00 00] W20[12 00 00] ok",
                                              "bus=3 W21[00 00 00] W21[12 00 00] ok",
                                          }));
  ExpectDefaultSafeState();
  EXPECT_EQ(Sh("cat digital-output/0/state.txt analog-output/0/channel/1/raw.txt watchdog").out,
            "0000000000000000\n0\ntimeout 0.5\nleft 0.000\nexpired yes\n");
  EXPECT_EQ(Count(daemon_->Process().Stderr(), "Watchdog"), 1u) << daemon_->Process().Stderr();

  // The next write is applied as usual and arms it again.
  Run("echo 1 > digital-output/1/channel/15/state.txt");
  EXPECT_TRUE(RackShows("digital-output 1 bus=3 address=0x21 plugged latch=0x8000"));
  ASSERT_TRUE(WaitForText(
      [&] { return std::to_string(Count(daemon_->Process().Stderr(), kExpired05)); }, "2", 5s));
  EXPECT_TRUE(RackShows("digital-output 1 bus=3 address=0x21 plugged latch=0x0000"));
}

TEST_F(FailSafeTest, WritesKeepTheOutputsAndReadsDoNot) {
  if (!Start({"--watchdog=0.5"})) return;
  DriveOutputs();
  // Four timeouts' worth of writes, back to back: to outputs, and to the
  // watchdog file (whatever it holds, also appended). Each starts the
  // countdown again, as the file shows at once.
  const char* keepers[] = {"echo 1 > digital-output/0/channel/3/state.txt", "echo > watchdog",
                           "echo alive >> watchdog", "printf x > watchdog"};
  using Clock = std::chrono::steady_clock;
  Clock::duration longestGap{};
  Clock::time_point last = Clock::now();
  const Clock::time_point end = last + 2s;
  for (int round = 0; last < end; ++round) {
    const auto result = Sh(std::string(keepers[round % 4]) + " && cat watchdog");
    ASSERT_EQ(result.exitStatus, 0) << keepers[round % 4] << ": " << result.err;
    const size_t at = result.out.find("left ");
    ASSERT_NE(at, std::string::npos) << result.out;
    EXPECT_GT(std::stod(result.out.substr(at + 5)), 0.25) << keepers[round % 4];
    const Clock::time_point now = Clock::now();
    longestGap = std::max(longestGap, now - last);
    last = now;
  }
  // A shell that stalled for a whole timeout may rightly have let it expire.
  if (longestGap < 400ms) {
    EXPECT_EQ(daemon_->Process().Stderr().find("Watchdog"), std::string::npos)
        << daemon_->Process().Stderr();
    EXPECT_NE(Rack().find("latch=0x0008"), std::string::npos);
  }

  // A monitor that only reads, without a pause, does not keep them alive.
  ASSERT_TRUE(WaitForText(
      [&] {
        Sh("cat digital-output/0/state.txt analog-output/0/channel/0/volts.txt watchdog");
        return daemon_->Process().Stderr();
      },
      kExpired05, 5s));
  ExpectDefaultSafeState();
}

// The watchdog file belongs to no module: it answers whichever modules
// the rack holds, and at once while a module is busy.
TEST_F(FailSafeTest, TheWatchdogFileWaitsForNoModule) {
  if (!StartRackAndDaemon({"-m", "digital-output 1", "-m", "analog-output 0"}, {"-w", "60"})) {
    return;
  }
  const auto result = Sh("cat watchdog && echo > watchdog && echo alive >> watchdog");
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out.rfind("timeout 60\nleft ", 0), 0u) << result.out;
}

TEST_F(FailSafeTest, TheWatchdogFileAnswersWhileAModuleIsBusy) {
  if (!Start({"-w", "60"})) return;
  // A reader of digital output 0 holds its queue for 3 s: once its read
  // waits for the daemon's answer.
  ASSERT_EQ(rack_->Control("slow 3 0x20 3000"), 0);
  testing_support::ChildProcess reader({"/bin/cat", daemon_->Path("digital-output/0/state.txt")},
                                       dir_);
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] {
        return ReadFile("/proc/" + std::to_string(reader.pid()) + "/wchan") ==
               "request_wait_answer";
      },
      5s));
  const auto result =
      Sh("start=$(date +%s%N); echo > watchdog && cat watchdog > /dev/null && "
         "echo $(( ($(date +%s%N) - start) / 1000000 ))");
  EXPECT_FALSE(reader.Wait(0ms)) << "the module was not busy throughout";
  ASSERT_EQ(rack_->Control("slow 3 0x20 0"), 0);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_LT(std::stoi(result.out), 1500)
      << result.out << " ms for the watchdog file behind a busy module";
}

// A digital output stretching its bus's clock holds back the modules on
// that bus only: the analog output goes safe at once.
TEST_F(FailSafeTest, AStretchedBusHoldsBackOnlyItsOwnModules) {
  if (!Start({"-w", "0.5"})) return;
  DriveOutputs();
  ASSERT_EQ(rack_->Control("slow 3 0x20 1500"), 0);
  ASSERT_TRUE(WaitForText([&] { return daemon_->Process().Stderr(); }, kExpired05, 10s));
  ASSERT_EQ(rack_->Control("slow 3 0x20 0"), 0);
  // When each module's safe request began, in seconds since the rack started.
  const auto began = [&](const std::string& request) {
    const std::string wire = ReadFile(transcript_);
    const size_t at = wire.find(request);
    if (at == std::string::npos) return -1.0;
    const size_t line = wire.rfind('\n', at);
    return std::stod(wire.substr(line == std::string::npos ? 0 : line + 1));
  };
  const double digital = began(" W20[00 00 00] W20[12 00 00] ok");
  const double analog = began(" W58[01 11] W58[02 00 00] W58[04 00 00] ok");
  ASSERT_GE(digital, 0);
  ASSERT_GE(analog, 0);
  EXPECT_LT(analog - digital, 0.75) << ReadFile(transcript_);
  ExpectDefaultSafeState();
}

// Readers flooding a slowed output module: its safe state goes ahead of
// every one of them waiting, and is on the wire within the one transfer in
// progress (200 ms) of the deadline, plus a margin for a loaded machine.
TEST_F(FailSafeTest, TheSafeStateGoesAheadOfReadersFloodingTheModule) {
  if (!Start({"-w", "1"})) return;
  DriveOutputs();
  ASSERT_EQ(rack_->Control("slow 3 0x20 200"), 0);
  const std::string stop = dir_ + "/stop-readers";
  std::thread readers([&] {
    Shell("cd " + daemon_->MountPoint() + " && for r in $(seq 64); do " + "{ while [ ! -e " + stop +
              " ]; do cat digital-output/0/state.txt > /dev/null; " + "done & } ; done; wait",
          dir_, 120s);
  });
  // The readers are queued; the last write before the deadline goes to
  // analog output 0, on a bus of its own.
  ASSERT_TRUE(WaitForText([&] { return ReadFile(transcript_); }, "W20[12] R20[", 10s));
  Run("echo 2.5 > analog-output/0/channel/0/volts.txt");
  const bool expired = WaitForText(
      [&] { return daemon_->Process().Stderr(); },
      "Watchdog expired after 1 s without an output write; outputs set to their safe state.", 30s);
  Run("touch " + stop);
  ASSERT_EQ(rack_->Control("slow 3 0x20 0"), 0);
  readers.join();
  ASSERT_TRUE(expired) << daemon_->Process().Stderr();

  // The times on the wire, in seconds since the rack started: the arming
  // write, and the module's safe state after it.
  const std::string wire = ReadFile(transcript_);
  const auto timeOf = [&](size_t at) {
    const size_t line = wire.rfind('\n', at);
    return std::stod(wire.substr(line == std::string::npos ? 0 : line + 1));
  };
  // 2.5 V on channel 0 is code 1024.
  const size_t armed = wire.rfind(" W58[02 00 40] ok");
  ASSERT_NE(armed, std::string::npos) << wire;
  const size_t safe = wire.find(" W20[00 00 00] W20[12 00 00] ok", armed);
  ASSERT_NE(safe, std::string::npos) << wire;
  const double late = timeOf(safe) - (timeOf(armed) + 1.0);
  EXPECT_LT(late, 0.2 + 0.4) << wire.substr(armed, safe - armed + 40);

  ExpectDefaultSafeState();
}

TEST_F(FailSafeTest, AModuleThatCannotBeSetIsTriedAgainUntilItIs) {
  if (!Start({"-w", "0.5"})) return;
  DriveOutputs();
  // The next two requests to digital output 1 fail: the expiry's and the
  // first retry's.
  ASSERT_EQ(rack_->Control("fail 3 0x21 2 EIO"), 0);
  ASSERT_TRUE(WaitForText([&] { return daemon_->Process().Stderr(); },
                          "Watchdog set digital-output 1 to its safe state.", 6s))
      << daemon_->Process().Stderr();
  const std::string err = daemon_->Process().Stderr();
  EXPECT_NE(err.find(std::string(kExpired05) +
                     "\nWatchdog could not set digital-output 1 to its safe state: "),
            std::string::npos)
      << err;
  EXPECT_EQ(Count(err, "could not set"), 1u) << err;
  ExpectDefaultSafeState();
}

TEST_F(FailSafeTest, TheChannelTableSetsSafeValues) {
  const std::string table = dir_ + "/plant.names";
  std::ofstream(table) << "pump    digital-output/0/channel/3 safe=1\n"
                          "lights  digital-output/1 safe=1000000000000001\n"
                          "damper  analog-output/0/channel/1 safe=2.5\n"
                          "door    digital-input/0/channel/0\n";
  if (!Start({"-c", table, "-w", "0.5"})) return;
  Run("echo 0 > digital-output/0/channel/3/state.txt && echo 7 > "
      "analog-output/0/channel/0/volts.txt");
  ASSERT_TRUE(WaitForText([&] { return daemon_->Process().Stderr(); }, kExpired05, 5s));
  EXPECT_TRUE(RackShows("digital-output 0 bus=3 address=0x20 plugged latch=0x0008"));
  EXPECT_TRUE(RackShows("digital-output 1 bus=3 address=0x21 plugged latch=0x8001"));
  EXPECT_TRUE(RackShows("analog-output 0 bus=1 address=0x58 plugged codes=0,1024"));
  EXPECT_EQ(Sh("cat by-name/damper/volts.txt by-name/pump/state.txt").out, "2.5006\n1\n");
}

TEST_F(FailSafeTest, AFaultySafeValueStopsTheStart) {
  rack_ = std::make_unique<SimulatedRack>(dir_, kRack);
  ASSERT_TRUE(rack_->Started());
  const std::string table = dir_ + "/plant.names";
  std::ofstream(table) << "pump digital-output/0/channel/3 safe=1\n"
                          "door digital-input/0/channel/0 safe=0\n";
  const auto result = testing_support::Run(
      {RACKFS_BINARY, "-c", table, dir_ + "/mnt", rack_->Bus(1), rack_->Bus(2), rack_->Bus(3)},
      dir_);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err,
            table + ":2: safe= on digital-input/0/channel/0: an input has no safe state\n");
}

enum class Way { Interrupt, Quit, Terminate, HangUp, Umount, Fusermount };

struct StopCase {
  const char* Name;
  Way Exit;
  bool SafeOnStop;
};

class SafeStopTest : public FailSafeTest, public testing::WithParamInterface<StopCase> {};

TEST_P(SafeStopTest, EveryWayOutSetsTheOutputsSafeOnlyWhenAskedTo) {
  const StopCase& c = GetParam();
  std::vector<std::string> options;
  if (c.SafeOnStop) options.push_back("--safe-on-stop");
  if (!Start(options)) return;
  DriveOutputs();
  const std::string before = Rack();

  const int signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, 0, 0};
  if (const int signal = signals[static_cast<int>(c.Exit)]; signal != 0) {
    daemon_->Process().Signal(signal);
  } else {
    const std::string tool = c.Exit == Way::Umount ? "umount " : "fusermount3 -u ";
    ASSERT_EQ(Shell(tool + daemon_->MountPoint(), dir_).exitStatus, 0);
  }
  ASSERT_TRUE(daemon_->Process().Wait(10s)) << daemon_->Process().ThreadStates();

  if (c.SafeOnStop) {
    ExpectDefaultSafeState();
    EXPECT_NE(daemon_->Process().Stdout().find("Outputs set to their safe state.\n"),
              std::string::npos);
  } else {
    EXPECT_EQ(Rack(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, SafeStopTest,
                         testing::Values(StopCase{"Interrupt", Way::Interrupt, true},
                                         StopCase{"Quit", Way::Quit, true},
                                         StopCase{"Terminate", Way::Terminate, true},
                                         StopCase{"HangUp", Way::HangUp, true},
                                         StopCase{"Umount", Way::Umount, true},
                                         StopCase{"Fusermount", Way::Fusermount, true},
                                         StopCase{"TerminateWithout", Way::Terminate, false},
                                         StopCase{"UmountWithout", Way::Umount, false},
                                         StopCase{"InterruptWithout", Way::Interrupt, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Clients still writing when the stop comes: their writes, queued behind
// a slowed module, never land on top of the safe state.
class SafeStopWhileWritingTest : public FailSafeTest, public testing::WithParamInterface<int> {};

TEST_P(SafeStopWhileWritingTest, NoQueuedWriteFollowsTheSafeState) {
  if (!Start({"--safe-on-stop"})) return;
  DriveOutputs();
  ASSERT_EQ(rack_->Control("slow 3 0x20 20"), 0);
  // Four appending writers; each ends once its write fails.
  const size_t before = testing_support::Lines(ReadFile(transcript_)).size();
  std::thread writers([&] {
    Sh("for w in 1 2 3 4; do "
       "{ while echo 1 >> digital-output/0/channel/3/state.txt; do :; done 2> /dev/null & } ; "
       "done; wait");
  });
  // The writers under way: their writes reach the module.
  EXPECT_TRUE(testing_support::WaitUntil(
      [&] { return testing_support::Lines(ReadFile(transcript_)).size() >= before + 8; }, 10s));
  daemon_->Process().Signal(GetParam());
  const bool ended = daemon_->Process().Wait(10s);
  writers.join();
  ASSERT_TRUE(ended) << daemon_->Process().ThreadStates();
  ASSERT_EQ(rack_->Control("slow 3 0x20 0"), 0);
  EXPECT_NE(daemon_->Process().Stdout().find("Outputs set to their safe state.\n"),
            std::string::npos);
  ExpectDefaultSafeState();
}

INSTANTIATE_TEST_SUITE_P(Signals, SafeStopWhileWritingTest,
                         testing::Values(SIGINT, SIGQUIT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(strsignal(info.param)); });

// The outputs as a crashed daemon left them: a state word written straight
// to a digital output module on its bus.
bool SetLatchOnTheWire(const std::string& bus, uint16_t address, uint16_t word) {
  const UniqueFd fd(::open(bus.c_str(), O_RDWR | O_CLOEXEC));
  const uint8_t bytes[] = {0x12, static_cast<uint8_t>(word & 0xFF),
                           static_cast<uint8_t>(word >> 8)};
  return fd.Valid() && ::ioctl(fd.Get(), I2C_SLAVE, static_cast<unsigned long>(address)) == 0 &&
         ::write(fd.Get(), bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
}

TEST_F(FailSafeTest, SafeStateToolSetsTheOutputsAfterTheDaemonWasKilled) {
  if (!Start({})) return;
  DriveOutputs();
  daemon_->Process().Signal(SIGKILL);
  ASSERT_TRUE(daemon_->Process().Wait(10s));
  EXPECT_NE(Rack().find("latch=0x0008"), std::string::npos);

  const std::string table = dir_ + "/plant.names";
  std::ofstream(table) << "lights digital-output/1/channel/2 safe=1\n";
  const std::vector<std::string> tool = {
      RACKFS_SAFE_STATE_BINARY, "-c", table, rack_->Bus(1), rack_->Bus(2), rack_->Bus(3)};
  auto result = testing_support::Run(tool, dir_);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out,
            "Set digital-output 0 to its safe state.\n"
            "Set analog-output 0 to its safe state.\n"
            "Set digital-output 1 to its safe state.\n");
  EXPECT_TRUE(RackShows("digital-output 1 bus=3 address=0x21 plugged latch=0x0004"));
  EXPECT_TRUE(RackShows("analog-output 0 bus=1 address=0x58 plugged codes=0,0"));

  // A module that does not take it: said, and the status tells.
  ASSERT_EQ(rack_->Control("fail 1 0x58 1 EIO"), 0);
  result = testing_support::Run(tool, dir_);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err.rfind("Could not set analog-output 0 to its safe state: I2C ioctl write "
                             "addr=0x58 reg=0x02 len=3 failed (errno 5)",
                             0),
            0u)
      << result.err;

  // One missed acknowledge is asked again: the module is set all the same.
  ASSERT_TRUE(SetLatchOnTheWire(rack_->Bus(3), 0x21, 0xF0F0)) << std::strerror(errno);
  ASSERT_TRUE(RackShows("digital-output 1 bus=3 address=0x21 plugged latch=0xF0F0"));
  ASSERT_EQ(rack_->Control("fail 1 0x58 0 EIO\nfail 3 0x21 1 EREMOTEIO"), 0);
  result = testing_support::Run(tool, dir_);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.out.find("Set digital-output 1 to its safe state.\n"), std::string::npos)
      << result.out;
  EXPECT_TRUE(RackShows("digital-output 1 bus=3 address=0x21 plugged latch=0x0004"));

  // A module the table names that does not answer is a failure, with its
  // line; one it does not name is an empty position.
  ASSERT_EQ(rack_->Control("unplug digital-output 1"), 0);
  result = testing_support::Run(tool, dir_);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err.rfind("Could not set digital-output 1 to its safe state: ", 0), 0u)
      << result.err;
  EXPECT_EQ(testing_support::Lines(result.err).size(), 1u) << result.err;
  result = testing_support::Run(
      {RACKFS_SAFE_STATE_BINARY, rack_->Bus(1), rack_->Bus(2), rack_->Bus(3)}, dir_);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");

  // Every module gone: nothing was set.
  ASSERT_EQ(rack_->Control("unplug digital-output 0\nunplug analog-output 0"), 0);
  result = testing_support::Run(
      {RACKFS_SAFE_STATE_BINARY, rack_->Bus(1), rack_->Bus(2), rack_->Bus(3)}, dir_);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err, "No output module answered.\n");
}

// While a daemon drives the rack, the tool sends nothing: its buses are the
// daemon's.
TEST_F(FailSafeTest, SafeStateToolLeavesARunningDaemonsRackAlone) {
  if (!Start({})) return;
  DriveOutputs();
  const std::string before = Rack();
  const size_t wire = ReadFile(transcript_).size();
  const auto result = testing_support::Run(
      {RACKFS_SAFE_STATE_BINARY, rack_->Bus(1), rack_->Bus(2), rack_->Bus(3)}, dir_);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "I2C bus " + rack_->Bus(1) + " is in use by another process (pid " +
                            std::to_string(daemon_->Process().pid()) + ").\n");
  EXPECT_EQ(ReadFile(transcript_).size(), wire);
  EXPECT_EQ(Rack(), before);
}

// A safe stop tries a module that fails again; one that never takes it ends
// the stop with a status of its own, the module named.
TEST_F(FailSafeTest, ASafeStopThatCannotSetAnOutputSaysSoInItsStatus) {
  const struct {
    const char* name;
    const char* fault;
    int status;
    bool allSet;
  } cases[] = {
      {"one failed request", "fail 3 0x20 2 EIO", 8, true},
      {"a module unplugged", "unplug digital-output 0", 9, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!Start({"--safe-on-stop"})) return;
    DriveOutputs();
    ASSERT_EQ(rack_->Control(c.fault), 0);
    daemon_->Process().Signal(SIGTERM);
    ASSERT_TRUE(daemon_->Process().Wait(10s)) << daemon_->Process().ThreadStates();
    EXPECT_EQ(daemon_->Process().ExitStatus(), c.status);
    EXPECT_EQ(
        daemon_->Process().Stdout().find("Outputs set to their safe state.\n") != std::string::npos,
        c.allSet);
    EXPECT_EQ(
        daemon_->Process().Stderr().find(
            "Could not set digital-output 0 to its safe state on stopping: ") != std::string::npos,
        !c.allSet)
        << daemon_->Process().Stderr();
    EXPECT_TRUE(RackShows("digital-output 1 bus=3 address=0x21 plugged latch=0x0000"));
    daemon_.reset();
    rack_.reset();
  }
}

}  // namespace
}  // namespace rackfs::e2e
