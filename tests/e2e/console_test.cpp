// The daemon's console under a reader that does not keep up: a standard
// error that nobody reads delays no request, no watchdog and no stop, and
// many failing files together print no more than the log's overall limit.
// Through the real mount over the simulated rack; the bounds tell seconds
// from milliseconds only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_load.h"
#include "common/unique_fd.h"
#include "common/whole_file.h"
#include "rack_and_daemon.h"

namespace rackfs::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kRack = {"-m", "digital-output 0", "-m", "digital-output 1",
                                        "-m", "digital-input 0",  "-m", "digital-input 1"};

std::string ReadFile(const std::string& path) {
  std::string content;
  int error = 0;
  return TryReadWholeFile(path.c_str(), content, error) ? content : std::string();
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The read end of a pipe of one page, full before the daemon starts, so
// that its first line to standard error already finds no room.
struct StuckPipe {
  UniqueFd read;
  UniqueFd write;

  StuckPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read.Reset(fds[0]);
    write.Reset(fds[1]);
    ::fcntl(write.Get(), F_SETPIPE_SZ, 4096);
    const int flags = ::fcntl(write.Get(), F_GETFL);
    ::fcntl(write.Get(), F_SETFL, flags | O_NONBLOCK);
    const std::string filler(4096, '#');
    while (::write(write.Get(), filler.data(), filler.size()) > 0) {
    }
    ::fcntl(write.Get(), F_SETFL, flags);
  }
  // Everything until every writer has gone, the filler left out.
  std::string ReadToEnd() {
    std::string all;
    char buffer[65536];
    for (ssize_t n; (n = ::read(read.Get(), buffer, sizeof buffer)) > 0;) {
      all.append(buffer, static_cast<size_t>(n));
    }
    return all.substr(std::min(all.size(), all.find_first_not_of('#')));
  }
};

// Kills the daemon when the test has failed, before the clients that may be
// stuck in its mount are waited for: a stuck daemon fails the test rather
// than hanging it.
class KillOnFailure {
 public:
  explicit KillOnFailure(testing_support::ChildProcess& process) : process_(process) {}
  ~KillOnFailure() {
    if (testing::Test::HasFailure()) process_.Signal(SIGKILL);
  }
  KillOnFailure(const KillOnFailure&) = delete;
  KillOnFailure& operator=(const KillOnFailure&) = delete;

 private:
  testing_support::ChildProcess& process_;
};

class ConsoleTest : public RackAndDaemonTest {
 protected:
  ConsoleTest() : RackAndDaemonTest("rackfs-console") {}

  std::string Rack() const { return ReadFile(rack_->ControlPath()); }
  bool RackShows(const std::string& part) {
    return WaitForText([&] { return Rack(); }, part, 5s);
  }
};

// How the reader of standard error is at the stop.
struct StopCase {
  const char* name;
  bool readerBack;  // it reads again before the stop
};

void PrintTo(const StopCase& c, std::ostream* out) {
  *out << c.name;
}

class StuckConsoleTest : public ConsoleTest, public testing::WithParamInterface<StopCase> {};

TEST_P(StuckConsoleTest, DelaysNoRequestNoWatchdogAndNoStop) {
  StuckPipe pipe;
  rack_ = std::make_unique<SimulatedRack>(dir_, kRack);
  ASSERT_TRUE(rack_->Started()) << rack_->Process().Stderr();
  testing_support::ChildProcess::Options stuck;
  stuck.stderrFd = pipe.write.Get();
  daemon_ = std::make_unique<Daemon>(dir_, *rack_, "mnt",
                                     std::vector<std::string>{"-w", "1", "--safe-on-stop"},
                                     RACKFS_BINARY, stuck);
  pipe.write.Reset();  // the daemon's copy is the only writer
  ASSERT_TRUE(daemon_->WaitCreated()) << daemon_->Process().Stdout();

  // A module that fails every read: its lines go to the reader that is stuck.
  ASSERT_EQ(rack_->Control("unplug digital-input 0\n"), 0);
  // Declared first, so that it is waited for last, once the daemon is gone.
  std::string err;
  std::jthread reader;
  ReaderFlood flood(daemon_->Path("digital-input/0/state.txt"), 4);
  const KillOnFailure guard(daemon_->Process());
  ASSERT_TRUE(testing_support::WaitUntil([&] { return flood.Failures() > 20; }, 10s));

  // A reader of another module is answered as usual.
  const Clock::time_point start = Clock::now();
  const auto reads = Shell("cd " + daemon_->MountPoint() +
                               " && for i in $(seq 20); do cat digital-input/1/state.txt >/dev/null"
                               " || exit 1; done",
                           dir_, 10s);
  EXPECT_EQ(reads.exitStatus, 0) << reads.err;
  EXPECT_LT(Clock::now() - start, 5s);

  // The watchdog expires again and again.
  for (int round = 0; round < 3; ++round) {
    const auto write =
        Shell("echo 1 > " + daemon_->Path("digital-output/1/channel/0/state.txt"), dir_, 5s);
    ASSERT_EQ(write.exitStatus, 0) << write.err;
    ASSERT_TRUE(RackShows("digital-output 1 bus=3 address=0x21 plugged latch=0x0001")) << Rack();
    ASSERT_TRUE(RackShows("digital-output 1 bus=3 address=0x21 plugged latch=0x0000"))
        << "round " << round << ": " << Rack();
  }
  flood.Stop();

  if (GetParam().readerBack) reader = std::jthread([&] { err = pipe.ReadToEnd(); });
  // The stop sets the outputs safe and ends the daemon, read or not.
  ASSERT_EQ(rack_->Control("plug digital-input 0 keep\n"), 0);
  ASSERT_EQ(Shell("echo 1 > " + daemon_->Path("digital-output/0/channel/2/state.txt"), dir_, 5s)
                .exitStatus,
            0);
  daemon_->Process().Signal(SIGTERM);
  EXPECT_TRUE(daemon_->Process().Wait(5s)) << daemon_->Process().ThreadStates();
  EXPECT_EQ(daemon_->Process().ExitStatus(), 8);
  EXPECT_TRUE(RackShows("digital-output 0 bus=3 address=0x20 plugged latch=0x0000")) << Rack();
  if (!GetParam().readerBack) return;
  reader.join();

  // Back, the reader gets every line, whole and in order, the stop's
  // last.
  const std::string out = daemon_->Process().Stdout();
  const std::string mount = daemon_->MountPoint();
  EXPECT_NE(out.find("Outputs set to their safe state.\nUnmounted " + mount + ".\n"),
            std::string::npos)
      << out;
  static const std::regex whole(
      "I2C read failed for digital-input 0: .*|"
      "[0-9]+ more failures? of digital-input/0/state\\.txt not printed; the last: .*|"
      "[0-9]+ more failures? of [0-9]+ files? not printed; the last: .*|"
      "Watchdog expired after 1 s without an output write; outputs set to their safe state\\.");
  size_t expiries = 0;
  for (const std::string& line : LinesOf(err)) {
    EXPECT_TRUE(std::regex_match(line, whole)) << "not a whole line: " << line;
    if (line.rfind("Watchdog expired", 0) == 0) ++expiries;
  }
  EXPECT_EQ(expiries, 3u) << err;
}

const StopCase kStopCases[] = {
    {"ReaderStillStuck", false},
    {"ReaderBack", true},
};

INSTANTIATE_TEST_SUITE_P(Stops, StuckConsoleTest, testing::ValuesIn(kStopCases),
                         [](const testing::TestParamInfo<StopCase>& info) {
                           return info.param.name;
                         });

// Every file of four unplugged modules read at once: the log as a whole
// keeps to its limit, and every failure is printed or counted.
TEST_F(ConsoleTest, ManyFailingFilesKeepToTheOverallLimit) {
  ASSERT_TRUE(StartRackAndDaemon({"-m", "analog-input 0", "-m", "analog-input 1", "-m",
                                  "analog-input 2", "-m", "analog-input 3"}));
  ASSERT_EQ(rack_->Control("unplug analog-input 0\nunplug analog-input 1\n"
                           "unplug analog-input 2\nunplug analog-input 3\n"),
            0);
  std::vector<std::unique_ptr<ReaderFlood>> floods;
  const Clock::time_point start = Clock::now();
  for (int module = 0; module < 4; ++module) {
    for (int channel = 0; channel < 4; ++channel) {
      for (const char* file : {"raw.txt", "volts.txt"}) {
        floods.push_back(std::make_unique<ReaderFlood>(
            daemon_->Path("analog-input/" + std::to_string(module) + "/channel/" +
                          std::to_string(channel) + "/" + file),
            1));
      }
    }
  }
  while (Clock::now() - start < 2500ms) std::this_thread::sleep_for(50ms);
  size_t failures = 0;
  for (auto& flood : floods) {
    flood->Stop();
    EXPECT_EQ(flood->Others(), 0u);
    failures += flood->Failures();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_GT(failures, 1000u);

  static const std::regex failure("I2C read failed for analog-input [0-3] channel [0-3]: .*");
  static const std::regex ofFile(
      "([0-9]+) more failures? of analog-input/[0-3]/channel/[0-3]/(raw|volts)\\.txt not "
      "printed; the last: .*");
  static const std::regex ofAll(
      "([0-9]+) more failures? of ([0-9]+) files? not printed; "
      "the last: .*");
  size_t lines = 0;
  size_t counted = 0;
  const bool complete = testing_support::WaitUntil(
      [&] {
        lines = counted = 0;
        for (const std::string& line : LinesOf(daemon_->Process().Stderr())) {
          std::smatch match;
          ++lines;
          if (std::regex_match(line, failure)) {
            ++counted;
          } else if (std::regex_match(line, match, ofFile) ||
                     std::regex_match(line, match, ofAll)) {
            counted += std::stoul(match[1].str());
          }
        }
        return counted == failures;
      },
      10s);
  std::printf("%zu failures of 32 files in %.1f s: %zu lines\n", failures, seconds, lines);
  EXPECT_TRUE(complete) << counted << " counted of " << failures << " failures";
  // The limit's lines in each second, and the one overall summary of it.
  EXPECT_LE(lines, static_cast<size_t>(51 * (seconds + 2)));
}

}  // namespace
}  // namespace rackfs::e2e
