// Digital inputs as machines need them, end to end over the simulated
// rack's exact press patterns: rackfs-wait missing no change, debounce, edge
// counts kept across restarts and a damaged or full state directory, and
// the modules' events files read by cat, Python and rackfs-wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mounted_rack.h"
#include "rack_and_daemon.h"

namespace rackfs::e2e {
namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::WaitUntil;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An event line's time in microseconds since the epoch, and what follows it.
struct EventLineParts {
  int64_t Micros = 0;
  std::string Rest;
};

bool TryParseEventLine(const std::string& line, EventLineParts& parts) {
  static const std::regex form(
      R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{6})([+-])(\d\d):(\d\d) (.*))");
  std::smatch m;
  if (!std::regex_match(line, m, form)) return false;
  std::tm local{};
  local.tm_year = std::stoi(m[1]) - 1900;
  local.tm_mon = std::stoi(m[2]) - 1;
  local.tm_mday = std::stoi(m[3]);
  local.tm_hour = std::stoi(m[4]);
  local.tm_min = std::stoi(m[5]);
  local.tm_sec = std::stoi(m[6]);
  const int64_t offset = (std::stoi(m[9]) * 3600 + std::stoi(m[10]) * 60) * (m[8] == "-" ? -1 : 1);
  parts.Micros = (static_cast<int64_t>(::timegm(&local)) - offset) * 1000000 + std::stoll(m[7]);
  parts.Rest = m[11];
  return true;
}

const std::string kBus = "digital-input 0";

class InputsTest : public RackAndDaemonTest {
 protected:
  InputsTest() : RackAndDaemonTest("rackfs-inputs") {}

  bool Start(const std::string& table, const std::vector<std::string>& options) {
    std::vector<std::string> daemonOptions = options;
    if (!table.empty()) {
      table_ = dir_ + "/channels";
      std::ofstream(table_) << table;
      daemonOptions.insert(daemonOptions.end(), {"-c", table_});
    }
    daemonOptions_ = daemonOptions;
    return StartRackAndDaemon(
        {"-e", "-m", "digital-input 0", "-m", "digital-input 1", "-m", "digital-output 0"},
        daemonOptions);
  }
  // The daemon again over the same rack, with the same options.
  bool Restart() {
    daemon_.reset();
    daemon_ = std::make_unique<Daemon>(dir_, *rack_, "mnt", daemonOptions_);
    return daemon_->WaitCreated();
  }
  void Control(const std::string& line) { ASSERT_EQ(rack_->Control(line + "\n"), 0) << line; }
  std::string Path(const std::string& relative) const { return daemon_->Path(relative); }
  uint64_t Count(const std::string& channel) {
    const std::string text = ReadFile(Path(channel + "/count.txt"));
    return text.empty() ? ~uint64_t{0} : std::stoull(text);
  }
  // A reader of a file, as a user starts one.
  std::unique_ptr<ChildProcess> Cat(const std::string& relative) {
    return std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/cat", Path(relative)},
                                          dir_);
  }
  // Returns once the process holds the file open, and its module has had
  // a sampling period to take the stream's first sample (its start).
  bool WaitOpen(const ChildProcess& process, const std::string& relative) {
    const std::string path = Path(relative);
    const std::string fds = "/proc/" + std::to_string(process.pid()) + "/fd";
    const bool open = WaitUntil(
        [&] {
          std::error_code error;
          for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
            if (std::filesystem::read_symlink(fd.path(), error) == path) return true;
          }
          return false;
        },
        10s);
    std::this_thread::sleep_for(30ms);
    return open;
  }
  static size_t LineCount(const ChildProcess& process) {
    const std::string out = process.Stdout();
    return static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
  }

  std::string table_;
  std::vector<std::string> daemonOptions_;
};

// Every line of an events stream of one channel's pulses: levels
// alternating from 1, times in order and each edge where the pattern put
// it, at most one sampling period late.
void ExpectPulses(const std::vector<std::string>& lines, int channel, int pulses,
                  int64_t phaseMicros) {
  ASSERT_EQ(lines.size(), static_cast<size_t>(2 * pulses));
  int64_t first = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    EventLineParts parts;
    ASSERT_TRUE(TryParseEventLine(lines[i], parts)) << lines[i];
    EXPECT_EQ(parts.Rest, std::to_string(channel) + (i % 2 == 0 ? " 1" : " 0")) << i;
    if (i == 0) first = parts.Micros;
    // Measured from the first line: each edge is due at i half-periods.
    const int64_t late = parts.Micros - first - static_cast<int64_t>(i) * phaseMicros;
    EXPECT_GE(late, -10000) << "line " << i << ": " << lines[i];
    EXPECT_LE(late, 10000) << "line " << i << ": " << lines[i];
  }
}

TEST_F(InputsTest, EventsShowEveryShortPulseInOrderAndOnTime) {
  if (!Start("", {"--events"})) return;
  auto reader = Cat("digital-input/0/events.txt");
  auto second = Cat("digital-input/0/events.txt");
  ASSERT_TRUE(WaitUntil(
      [&] { return ReadFile(rack_->ControlPath()).find("digital-input 0") != std::string::npos; },
      5s));
  // Both streams are open once the daemon samples the module for them.
  std::this_thread::sleep_for(100ms);
  Control("pulse 0 5 20 20 50");
  ASSERT_TRUE(
      WaitUntil([&] { return LineCount(*reader) >= 100 && LineCount(*second) >= 100; }, 20s))
      << reader->Stdout();
  std::this_thread::sleep_for(100ms);
  ExpectPulses(LinesOf(reader->Stdout()), 5, 50, 20000);
  // Two readers, each with its own stream of the same changes.
  EXPECT_EQ(reader->Stdout(), second->Stdout());
}

TEST_F(InputsTest, WaitFollowsEveryPulseOfTwoSamplingPeriods) {
  if (!Start("", {})) return;
  const std::string file = Path("digital-input/0/channel/2/state.txt");
  ChildProcess wait({RACKFS_WAIT_BINARY, "-f", file}, dir_);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return ReadFile("/proc/" + std::to_string(wait.pid()) + "/wchan").find("poll") !=
               std::string::npos;
      },
      10s));
  std::this_thread::sleep_for(50ms);
  Control("pulse 0 2 20 20 100");
  ASSERT_TRUE(WaitUntil([&] { return LineCount(wait) >= 200; }, 20s))
      << LineCount(wait) << " lines\n"
      << wait.Stdout();
  std::this_thread::sleep_for(100ms);
  const std::vector<std::string> lines = LinesOf(wait.Stdout());
  ASSERT_EQ(lines.size(), 200u);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].ends_with(file + (i % 2 == 0 ? ": 1" : ": 0"))) << i << ": " << lines[i];
  }
}

TEST_F(InputsTest, WaitWithEventsSeesEveryWriteOfAnOutput) {
  if (!Start("", {"--events"})) return;
  const std::string file = Path("digital-output/0/channel/1/state.txt");
  ChildProcess wait({RACKFS_WAIT_BINARY, "-f", "-e", file}, dir_);
  std::this_thread::sleep_for(200ms);
  // Ten pulses written as fast as the shell writes: 1, then 0 at once.
  const auto result = Shell(
      "for i in 1 2 3 4 5 6 7 8 9 10; do echo 1 > " + file + "; echo 0 > " + file + "; done", dir_);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  ASSERT_TRUE(WaitUntil([&] { return LineCount(wait) >= 20; }, 10s))
      << wait.Stdout() << wait.Stderr();
  std::this_thread::sleep_for(100ms);
  const std::vector<std::string> lines = LinesOf(wait.Stdout());
  ASSERT_EQ(lines.size(), 20u) << wait.Stdout();
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].ends_with(file + (i % 2 == 0 ? ": 1" : ": 0"))) << i << ": " << lines[i];
  }
  EXPECT_EQ(wait.Stderr(), "");
}

TEST_F(InputsTest, ADebouncedContactChangesOncePerPressAndRelease) {
  if (!Start("door  digital-input/0/channel/3 debounce=20\n"
             "lever digital-input/0/channel/4 debounce=40\n",
             {"--events"})) {
    return;
  }
  auto reader = Cat("digital-input/0/events.txt");
  ASSERT_TRUE(WaitOpen(*reader, "digital-input/0/events.txt"));
  // Ten presses of 60 ms, 60 ms apart, each edge bouncing for 5 ms; and ten
  // of 100 ms whose edges bounce for 30 ms in steps of 6 ms, long enough
  // for the samples to see them: on channel 4 debounced, on 5 not.
  Control("pulse 0 3 60 60 10 5");
  Control("pulse 0 4 100 100 10 30 6");
  Control("pulse 0 5 100 100 10 30 6");
  const auto lines = [&](const std::string& channel) {
    std::vector<std::string> levels;
    for (const std::string& line : LinesOf(reader->Stdout())) {
      EventLineParts parts;
      if (TryParseEventLine(line, parts) && parts.Rest.starts_with(channel + " ")) {
        levels.push_back(parts.Rest);
      }
    }
    return levels;
  };
  ASSERT_TRUE(WaitUntil([&] { return lines("4").size() >= 20; }, 10s)) << reader->Stdout();
  std::this_thread::sleep_for(200ms);
  for (const std::string channel : {"3", "4"}) {
    const std::vector<std::string> debounced = lines(channel);
    ASSERT_EQ(debounced.size(), 20u) << reader->Stdout();
    for (size_t i = 0; i < debounced.size(); ++i) {
      EXPECT_EQ(debounced[i], channel + (i % 2 == 0 ? " 1" : " 0")) << i;
    }
  }
  // The samples do see those bounces: the same contact without debounce
  // changes more often than it is pressed and released.
  EXPECT_GT(lines("5").size(), 20u);
  EXPECT_EQ(ReadFile(Path("digital-input/0/channel/4/state.txt")), "0\n");
}

TEST_F(InputsTest, AThousandPulsesAreCountedExactly) {
  if (!Start("meter digital-input/1/channel/7 count=rising\n"
             "both  digital-input/1/channel/8 count=both\n",
             {})) {
    return;
  }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers slow the daemon several times over, so its samples keep
  // their 10 ms only loosely on a small machine: there the exact count is
  // taken of fewer, longer pulses. The plain builds count 1,000 of 20 ms.
  constexpr uint64_t kPulses = 250;
  constexpr int kMilliseconds = 40;
#else
  constexpr uint64_t kPulses = 1000;
  constexpr int kMilliseconds = 20;
#endif
  const std::string spell = std::to_string(kMilliseconds);
  EXPECT_EQ(Count("digital-input/1/channel/7"), 0u);
  Control("pulse 1 7 " + spell + " " + spell + " " + std::to_string(kPulses));
  Control("pulse 1 8 " + spell + " " + spell + " 10");
  // The pattern's own length, and a margin: a missed pulse fails in
  // seconds, not after a long wait.
  const std::chrono::milliseconds pattern(2 * kMilliseconds * static_cast<int64_t>(kPulses));
  ASSERT_TRUE(
      WaitUntil([&] { return Count("digital-input/1/channel/7") >= kPulses; }, pattern + 10s))
      << Count("digital-input/1/channel/7");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Count("digital-input/1/channel/7"), kPulses);
  EXPECT_EQ(Count("digital-input/1/channel/8"), 20u);
  // Only 0 resets it.
  EXPECT_NE(Shell("echo 5 > " + Path("digital-input/1/channel/8/count.txt"), dir_).exitStatus, 0);
  EXPECT_EQ(Shell("echo 0 > " + Path("digital-input/1/channel/8/count.txt"), dir_).exitStatus, 0);
  EXPECT_EQ(Count("digital-input/1/channel/8"), 0u);
}

TEST_F(InputsTest, CountsSurviveAStopAndAKillLosingAtMostASecond) {
  const std::string state = testing_support::MakeTempDir("rackfs-state");
  if (!Start("meter digital-input/1/channel/7 count=both\n", {"--state-dir", state})) return;
  const std::string meter = "digital-input/1/channel/7";
  Control("pulse 1 7 20 20 25");
  ASSERT_TRUE(WaitUntil([&] { return Count(meter) >= 50; }, 10s)) << Count(meter);
  // A stop saves the count whole.
  daemon_->Process().Signal(SIGTERM);
  ASSERT_TRUE(daemon_->Process().Wait(10s));
  EXPECT_EQ(ReadFile(state + "/counts"), "rackfs-counts 1\n" + meter + " 50\n");
  ASSERT_TRUE(Restart());
  EXPECT_EQ(Count(meter), 50u);

  // Killed while counting: what was saved a second ago at most is there.
  Control("pulse 1 7 20 20 100");
  ASSERT_TRUE(WaitUntil([&] { return Count(meter) >= 150; }, 10s));
  const uint64_t before = Count(meter);
  daemon_->Process().Signal(SIGKILL);
  ASSERT_TRUE(daemon_->Process().Wait(10s));
  Control("pulse 1 7 20 20 0");
  ASSERT_TRUE(Restart());
  const uint64_t after = Count(meter);
  EXPECT_LE(after, before);
  // A second of pulses of 20 ms each way is 50 edges.
  EXPECT_GE(after + 50, before) << "lost more than a second: " << before << " -> " << after;
  std::filesystem::remove_all(state);
}

TEST_F(InputsTest, ADamagedStateFileIsSetAsideAndCountingStartsAfresh) {
  const std::string state = testing_support::MakeTempDir("rackfs-state");
  std::ofstream(state + "/counts") << "rackfs-counts 1\ndigital-input/1/channel/7 many\n";
  std::ofstream(state + "/other") << "left alone\n";
  if (!Start("meter digital-input/1/channel/7 count=rising\n", {"--state-dir", state})) return;
  EXPECT_EQ(Count("digital-input/1/channel/7"), 0u);
  const std::string err = daemon_->Process().Stderr();
  EXPECT_NE(err.find("The counts file " + state +
                     "/counts is damaged (line 2 is not a channel and its count); set aside as " +
                     state + "/counts.set-aside-"),
            std::string::npos)
      << err;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(state)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0].starts_with("counts.set-aside-")) << names[0];
  EXPECT_EQ(names[1], "other");
  EXPECT_EQ(ReadFile(state + "/" + names[0]), "rackfs-counts 1\ndigital-input/1/channel/7 many\n");
  std::filesystem::remove_all(state);
}

TEST_F(InputsTest, AFullDiskLeavesTheCountingGoingOnWithALine) {
  const std::string state = testing_support::MakeTempDir("rackfs-state");
  ASSERT_EQ(::mount("tmpfs", state.c_str(), "tmpfs", 0, "size=16k"), 0);
  {
    std::ofstream filler(state + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 8 && filler; ++i) filler << block << std::flush;
  }
  if (!Start("meter digital-input/1/channel/7 count=rising\n", {"--state-dir", state})) return;
  Control("pulse 1 7 20 20 50");
  ASSERT_TRUE(WaitUntil([&] { return Count("digital-input/1/channel/7") >= 50; }, 10s));
  ASSERT_TRUE(WaitForText([&] { return daemon_->Process().Stderr(); },
                          "Cannot save the counts in " + state +
                              "/counts: No space left on device; counting goes on.\n"));
  // One line, however many saves failed since.
  std::this_thread::sleep_for(1500ms);
  const std::string err = daemon_->Process().Stderr();
  EXPECT_EQ(err.find("Cannot save"), err.rfind("Cannot save")) << err;
  EXPECT_EQ(Count("digital-input/1/channel/7"), 50u);
  daemon_.reset();
  ::umount2(state.c_str(), MNT_DETACH);
  std::filesystem::remove_all(state);
}

TEST_F(InputsTest, ASlowReaderGetsOneLostLineWithTheNumberLost) {
  if (!Start("", {"--events"})) return;
  const std::string events = Path("digital-output/0/events.txt");
  const int fd = ::open(events.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // 5,000 writes, each a change of channel 0, and nobody reading.
  const std::string file = Path("digital-output/0/channel/0/state.txt");
  const int out = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(out, 0);
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(::pwrite(out, i % 2 == 0 ? "1" : "0", 1, 0), 1) << i;
  }
  ::close(out);
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  EXPECT_EQ(errno, EAGAIN);
  ::close(fd);
  const std::vector<std::string> lines = LinesOf(text);
  ASSERT_EQ(lines.size(), 4096u);
  EventLineParts parts;
  ASSERT_TRUE(TryParseEventLine(lines[0], parts)) << lines[0];
  // Samples of the module may add their lines too; the gap is all that
  // went, and every line after it is there.
  ASSERT_TRUE(parts.Rest.starts_with("lost ")) << lines[0];
  EXPECT_EQ(std::stoul(parts.Rest.substr(5)), 5000u - 4095u);
  ASSERT_TRUE(TryParseEventLine(lines.back(), parts));
  EXPECT_EQ(parts.Rest, "0 0");
}

TEST_F(InputsTest, AnUnpluggedModuleFailsOnceAndAnswersAgain) {
  if (!Start("", {"--events"})) return;
  auto reader = Cat("digital-input/1/events.txt");
  ASSERT_TRUE(WaitOpen(*reader, "digital-input/1/events.txt"));
  Control("unplug digital-input 1");
  ASSERT_TRUE(WaitUntil([&] { return LineCount(*reader) >= 1; }, 5s));
  std::this_thread::sleep_for(100ms);  // more failed samples, no more lines
  Control("plug digital-input 1");
  ASSERT_TRUE(WaitUntil([&] { return LineCount(*reader) >= 2; }, 5s));
  std::this_thread::sleep_for(100ms);
  const std::vector<std::string> lines = LinesOf(reader->Stdout());
  ASSERT_EQ(lines.size(), 2u) << reader->Stdout();
  EventLineParts parts;
  ASSERT_TRUE(TryParseEventLine(lines[0], parts));
  EXPECT_EQ(parts.Rest, "failed");
  ASSERT_TRUE(TryParseEventLine(lines[1], parts));
  EXPECT_EQ(parts.Rest, "answers");
}

TEST_F(InputsTest, BlockedReadersHoldBackNoRequestAndEndWithTheDaemon) {
  if (!Start("", {"--events"})) return;
  // More blocked readers than libfuse has workers.
  std::vector<std::unique_ptr<ChildProcess>> readers;
  for (int i = 0; i < 24; ++i) readers.push_back(Cat("digital-input/0/events.txt"));
  for (const auto& reader : readers) ASSERT_TRUE(WaitOpen(*reader, "digital-input/0/events.txt"));
  for (const char* other :
       {"digital-input/0/state.txt", "digital-input/1/state.txt", "digital-output/0/state.txt"}) {
    for (int i = 0; i < 20; ++i) {
      const auto started = std::chrono::steady_clock::now();
      EXPECT_EQ(ReadFile(Path(other)).size(), 17u) << other;
      EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << other;
    }
  }
  for (const auto& reader : readers) EXPECT_FALSE(reader->Exited());
  daemon_->Process().Signal(SIGTERM);
  ASSERT_TRUE(daemon_->Process().Wait(10s));
  for (const auto& reader : readers) EXPECT_TRUE(reader->Wait(10s)) << "a reader stays blocked";
}

// The README's readers of the stream, as users run them.
TEST_F(InputsTest, PythonAndNodeReadTheStreamLineByLine) {
  if (!Start("", {"--events"})) return;
  struct Reader {
    const char* Program;
    const char* Script;
  };
  const Reader readers[] = {
      {"/usr/bin/python3",
       "import sys\n"
       "with open(sys.argv[1]) as events:\n"
       "    for n, line in enumerate(events):\n"
       "        time, channel, level = line.split()\n"
       "        print(channel, level, flush=True)\n"
       "        if n == 3: break\n"},
      {"/usr/bin/node",
       "const fs = require('fs');\n"
       "const readline = require('readline');\n"
       "const events = fs.createReadStream(process.argv[2]);\n"
       "let n = 0;\n"
       "readline.createInterface({ input: events }).on('line', (line) => {\n"
       "  const [time, channel, level] = line.split(' ');\n"
       "  console.log(channel, level);\n"
       "  if (++n == 4) process.exit(0);\n"
       "});\n"},
  };
  const std::string events = "digital-input/0/events.txt";
  int channel = 8;
  for (const Reader& reader : readers) {
    if (::access(reader.Program, X_OK) != 0) continue;
    const std::string script = dir_ + "/reader-" + std::to_string(channel);
    std::ofstream(script) << reader.Script;
    ChildProcess process({reader.Program, script, Path(events)}, dir_);
    ASSERT_TRUE(WaitOpen(process, events)) << reader.Program << process.Stderr();
    Control("pulse 0 " + std::to_string(channel) + " 30 30 2");
    ASSERT_TRUE(process.Wait(10s)) << reader.Program << process.Stdout() << process.Stderr();
    EXPECT_EQ(process.ExitStatus(), 0) << reader.Program << process.Stderr();
    const std::string c = std::to_string(channel);
    EXPECT_EQ(process.Stdout(), c + " 1\n" + c + " 0\n" + c + " 1\n" + c + " 0\n")
        << reader.Program;
    ++channel;
  }
}

}  // namespace
}  // namespace rackfs::e2e
