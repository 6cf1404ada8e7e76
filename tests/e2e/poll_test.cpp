// Waiting for a change through the real mount: poll, select and epoll on the
// daemon's files while the simulated rack's inputs change, outputs are
// written and modules go away; and rackfs-wait used as a script uses it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "emulation.h"
#include "mounted_rack.h"
#include "rack_and_daemon.h"
#include "text_files.h"

namespace rackfs::e2e {
namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::Lines;
using testing_support::ReadFile;
using testing_support::WaitUntil;

constexpr short kChanged = POLLPRI | POLLERR;

// Whether a thread sleeps in poll, select or epoll (its wait channel).
bool SleepsInPoll(const std::string& taskDir) {
  const std::string channel = ReadFile(taskDir + "/wchan");
  return channel.find("poll") != std::string::npos || channel.find("select") != std::string::npos;
}

// One poll(2) on its own thread, so that the change comes while it sleeps
// and the wake-up, not the first answer, is what the test sees.
class BlockedPoll {
 public:
  BlockedPoll(int fd, short events) {
    thread_ = std::thread([this, fd, events] {
      tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
      pollfd entry{fd, events, 0};
      const int ready = ::poll(&entry, 1, 30000);
      revents_ = ready > 0 ? entry.revents : 0;
      done_ = true;
    });
  }
  ~BlockedPoll() {
    if (thread_.joinable()) thread_.join();
  }

  // True once the thread sleeps in the kernel's poll.
  bool Sleeping() {
    return WaitUntil(
        [&] {
          return !done_ && tid_ != 0 &&
                 SleepsInPoll("/proc/self/task/" + std::to_string(tid_.load()));
        },
        10s);
  }
  bool Done() const { return done_; }
  // The events it woke with; 0 if it did not wake within the bound.
  short Wake() {
    if (!WaitUntil([&] { return done_.load(); }, 20s)) return 0;
    thread_.join();
    return revents_;
  }

 private:
  std::thread thread_;
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> done_{false};
  short revents_ = 0;
};

const std::vector<std::string> kRack = {
    "-m", "digital-output 0", "-m", "digital-input 0",
    "-m", "digital-input 1",  "-m", "analog-input 0",
};

class PollTest : public RackAndDaemonTest {
 protected:
  PollTest() : RackAndDaemonTest("rackfs-poll") {}

  void SetUp() override {
    RackAndDaemonTest::SetUp();
    if (IsSkipped()) return;
    transcript_ = dir_ + "/transcript";
    std::vector<std::string> options = kRack;
    options.insert(options.end(), {"-t", transcript_});
    ASSERT_TRUE(StartRackAndDaemon(options));
  }

  UniqueFd Open(const std::string& relative, int flags = O_RDONLY) {
    UniqueFd fd(::open(daemon_->Path(relative).c_str(), flags | O_CLOEXEC));
    EXPECT_TRUE(fd.Valid()) << relative << ": " << std::strerror(errno);
    return fd;
  }
  // The whole content from offset 0, or "errno N".
  static std::string Read(const UniqueFd& fd) {
    char buffer[64];
    const ssize_t n = ::pread(fd.Get(), buffer, sizeof buffer, 0);
    if (n < 0) return "errno " + std::to_string(errno);
    return std::string(buffer, static_cast<size_t>(n));
  }
  // One poll that does not wait.
  static short PollNow(const UniqueFd& fd, short events = POLLPRI) {
    pollfd entry{fd.Get(), events, 0};
    return ::poll(&entry, 1, 0) > 0 ? entry.revents : 0;
  }
  void Control(const std::string& text) { ASSERT_EQ(rack_->Control(text + "\n"), 0) << text; }
  // How many reads of the digital input at this address the wire shows.
  size_t SamplesOf(const std::string& address) {
    const std::string read = " R" + address.substr(2) + "[";
    const std::vector<std::string> lines = Lines(ReadFile(transcript_));
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(" bus=2 ") != std::string::npos && l.find(read) != std::string::npos;
    }));
  }
  size_t TranscriptLines() {
    const std::string text = ReadFile(transcript_);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  // Whether the input bus stayed idle while analog input 0 made that many
  // conversions: each outlasts several sampling periods, so a sampler at
  // work shows between them.
  bool InputBusIdleWhileConverting(int conversions) {
    const size_t start = TranscriptLines();
    for (int i = 0; i < conversions; ++i) {
      UniqueFd raw = Open("analog-input/0/channel/0/raw.txt");
      if (Read(raw) != "0\n") return false;
    }
    const std::vector<std::string> lines = Lines(ReadFile(transcript_));
    return std::none_of(
        lines.begin() + static_cast<std::ptrdiff_t>(std::min(start, lines.size())), lines.end(),
        [](const std::string& line) { return line.find(" bus=2 ") != std::string::npos; });
  }
  // True once the transcript has not grown for the given spell.
  bool BusQuietFor(std::chrono::milliseconds spell) {
    return WaitUntil(
        [&] {
          const size_t before = TranscriptLines();
          std::this_thread::sleep_for(spell);
          return TranscriptLines() == before;
        },
        20s);
  }
  testing_support::RunResult Sh(const std::string& command) {
    return Shell("cd " + daemon_->MountPoint() + " && " + command, dir_);
  }

  std::string transcript_;
};

TEST_F(PollTest, AnInputWaiterWakesOnItsFilesChangeAndNotBefore) {
  UniqueFd channel = Open("digital-input/1/channel/0/state.txt");
  UniqueFd other = Open("digital-input/1/channel/5/state.txt");
  UniqueFd polledFirst = Open("digital-input/1/state.bin");
  ASSERT_EQ(Read(channel), "0\n");
  ASSERT_EQ(Read(other), "0\n");
  // Not read yet: its first poll takes what it finds as the seen content.
  EXPECT_EQ(PollNow(polledFirst), 0);

  BlockedPoll waiter(channel.Get(), POLLPRI);
  ASSERT_TRUE(waiter.Sleeping());
  // Nothing changes: the module is sampled again and again, and the waiter
  // sleeps on.
  const size_t before = SamplesOf("0x21");
  ASSERT_TRUE(WaitUntil([&] { return SamplesOf("0x21") >= before + 3; }, 10s));
  EXPECT_FALSE(waiter.Done());
  Control("set-levels 1 0xFFFE");  // line 0 pulled low: channel 0 active
  EXPECT_EQ(waiter.Wake(), kChanged);

  EXPECT_EQ(PollNow(polledFirst), kChanged);
  // Another channel of the same module did not change.
  EXPECT_EQ(PollNow(other), 0);
  // Until read again, the change stays signalled; the read clears it.
  EXPECT_EQ(PollNow(channel), kChanged);
  EXPECT_EQ(Read(channel), "1\n");
  EXPECT_EQ(PollNow(channel), 0);
}

TEST_F(PollTest, ReadingAndWritingNeverWaitAsBefore) {
  // select for reading and writing, epoll for input, bash's read with a
  // timeout, and an analog file, which never signals a change.
  const std::string script =
      "import os, select\n"
      "r = os.open('digital-input/1/channel/0/state.txt', os.O_RDONLY)\n"
      "w = os.open('digital-output/0/state.bin', os.O_WRONLY)\n"
      "a = os.open('analog-input/0/channel/0/raw.txt', os.O_RDONLY)\n"
      "rl, wl, xl = select.select([r, a], [w], [r, a], 5)\n"
      "print(len(rl), len(wl), len(xl))\n"
      "ep = select.epoll()\n"
      "ep.register(r, select.EPOLLIN)\n"
      "print(ep.poll(5) == [(r, select.EPOLLIN)])\n"
      "p = select.poll()\n"
      "p.register(a, select.POLLPRI | select.POLLIN)\n"
      "print(p.poll(200) == [(a, select.POLLIN)])\n"
      "print(p.poll(200) == [(a, select.POLLIN)])\n";
  std::ofstream(dir_ + "/ready.py") << script;
  const auto python = Sh("python3 " + dir_ + "/ready.py");
  EXPECT_EQ(python.out, "2 1 0\nTrue\nTrue\nTrue\n") << python.err;

  const auto bash = Sh("read -t 5 line < digital-input/1/channel/0/state.txt && echo \"[$line]\"");
  EXPECT_EQ(bash.exitStatus, 0) << bash.err;
  EXPECT_EQ(bash.out, "[0]\n");
}

TEST_F(PollTest, AWriteWakesOnlyTheWaitersWhoseFileChanged) {
  UniqueFd written = Open("digital-output/0/channel/1/state.txt");
  UniqueFd module = Open("digital-output/0/state.txt");
  UniqueFd untouched = Open("digital-output/0/channel/2/state.bin");
  ASSERT_EQ(Read(written), "0\n");
  ASSERT_EQ(Read(module), "0000000000000000\n");
  ASSERT_EQ(Read(untouched), std::string(1, '\0'));

  BlockedPoll writtenWaiter(written.Get(), POLLPRI);
  BlockedPoll moduleWaiter(module.Get(), POLLPRI);
  BlockedPoll untouchedWaiter(untouched.Get(), POLLPRI);
  ASSERT_TRUE(writtenWaiter.Sleeping());
  ASSERT_TRUE(moduleWaiter.Sleeping());
  ASSERT_TRUE(untouchedWaiter.Sleeping());

  // A write that changes nothing wakes nobody: not by the time a later
  // change of an input has woken its own waiter.
  ASSERT_EQ(Sh("echo 0 > digital-output/0/channel/1/state.txt").exitStatus, 0);
  UniqueFd input = Open("digital-input/0/state.txt");
  ASSERT_EQ(Read(input), "0000000000000000\n");
  BlockedPoll later(input.Get(), POLLPRI);
  ASSERT_TRUE(later.Sleeping());
  Control("set-levels 0 0xFFFE");
  ASSERT_EQ(later.Wake(), kChanged);
  EXPECT_FALSE(writtenWaiter.Done());
  EXPECT_FALSE(moduleWaiter.Done());
  EXPECT_FALSE(untouchedWaiter.Done());

  ASSERT_EQ(Sh("echo 1 > digital-output/0/channel/1/state.txt").exitStatus, 0);
  EXPECT_EQ(writtenWaiter.Wake(), kChanged);
  EXPECT_EQ(moduleWaiter.Wake(), kChanged);
  EXPECT_FALSE(untouchedWaiter.Done());
  EXPECT_EQ(Read(module), "0000000000000010\n");

  ASSERT_EQ(Sh("printf '\\001' > digital-output/0/channel/2/state.bin").exitStatus, 0);
  EXPECT_EQ(untouchedWaiter.Wake(), kChanged);
}

TEST_F(PollTest, TwoModulesWakeIndependently) {
  UniqueFd first = Open("digital-input/0/state.txt");
  UniqueFd second = Open("digital-input/1/state.txt");
  ASSERT_EQ(Read(first), "0000000000000000\n");
  ASSERT_EQ(Read(second), "0000000000000000\n");
  BlockedPoll firstWaiter(first.Get(), POLLPRI);
  BlockedPoll secondWaiter(second.Get(), POLLPRI);
  ASSERT_TRUE(firstWaiter.Sleeping());
  ASSERT_TRUE(secondWaiter.Sleeping());

  Control("set-levels 1 0x7FFF");
  EXPECT_EQ(secondWaiter.Wake(), kChanged);
  EXPECT_EQ(Read(second), "1000000000000000\n");
  EXPECT_FALSE(firstWaiter.Done());

  Control("set-levels 0 0xFFFD");
  EXPECT_EQ(firstWaiter.Wake(), kChanged);
  EXPECT_EQ(Read(first), "0000000000000010\n");
}

TEST_F(PollTest, SamplesAnInputOnlyWhileAFileOfItIsPolled) {
  // Nobody polls: the input bus stays idle.
  EXPECT_TRUE(InputBusIdleWhileConverting(10));

  {
    UniqueFd file = Open("digital-input/1/channel/3/state.bin");
    ASSERT_EQ(Read(file).size(), 1u);
    pollfd entry{file.Get(), POLLPRI, 0};
    ASSERT_EQ(::poll(&entry, 1, 50), 0);
    // The waiter is gone, the file stays open: sampling goes on.
    const size_t start = TranscriptLines();
    ASSERT_TRUE(WaitUntil([&] { return TranscriptLines() >= start + 20; }, 20s));
    // Only module 1's state word, on the input bus.
    std::istringstream lines(ReadFile(transcript_));
    size_t index = 0;
    for (std::string line; std::getline(lines, line); ++index) {
      if (index < start) continue;
      EXPECT_NE(line.find(" bus=2 R21["), std::string::npos) << line;
    }
  }
  // Closed: the sampling stops (a round in progress may finish first) and
  // does not start again.
  ASSERT_TRUE(WaitUntil([&] { return InputBusIdleWhileConverting(2); }, 20s));
  EXPECT_TRUE(InputBusIdleWhileConverting(10));
}

TEST_F(PollTest, AnUnpluggedModuleWakesItsWaiterAndItsReadFails) {
  // A failed read is a content of its own, even beside a reading of zero
  // bytes (state.bin of an idle input is 00 00).
  const struct {
    const char* path;
    std::string reading;
  } cases[] = {
      {"digital-input/1/channel/0/state.txt", "0\n"},
      {"digital-input/1/state.bin", std::string(2, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    UniqueFd file = Open(c.path);
    ASSERT_EQ(Read(file), c.reading);
    {
      BlockedPoll waiter(file.Get(), POLLPRI);
      ASSERT_TRUE(waiter.Sleeping());
      Control("unplug digital-input 1");
      EXPECT_EQ(waiter.Wake(), kChanged);
    }
    EXPECT_EQ(Read(file), "errno " + std::to_string(EIO));
    // The failure has been seen: no change until the module answers again.
    EXPECT_EQ(PollNow(file), 0);
    {
      BlockedPoll waiter(file.Get(), POLLPRI);
      ASSERT_TRUE(waiter.Sleeping());
      Control("plug digital-input 1");
      EXPECT_EQ(waiter.Wake(), kChanged);
    }
    EXPECT_EQ(Read(file), c.reading);
  }
}

// Many open files waited on at once, each by poll(2) in one of a few
// threads as a crowd of scripts would: one change of their module wakes
// them all, answered from the sample that saw it rather than one transfer
// per waiter (bench/poll_wake_bench times the last wake).
TEST_F(PollTest, ManyWaitersWakeOnOneChangeFromOneSample) {
  constexpr size_t kThreads = 50;
  constexpr size_t kFilesEach = 100;
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_max < kThreads * kFilesEach + 64) GTEST_SKIP() << "too few descriptors allowed";
  const rlimit saved = files;
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);

  const char* const kFiles[] = {"digital-input/1/state.txt", "digital-input/1/state.bin",
                                "digital-input/1/channel/0/state.txt",
                                "digital-input/1/channel/0/state.bin"};
  std::vector<std::vector<UniqueFd>> opened(kThreads);
  for (size_t t = 0; t < kThreads; ++t) {
    for (size_t f = 0; f < kFilesEach; ++f) {
      opened[t].push_back(Open(kFiles[(t * kFilesEach + f) % std::size(kFiles)]));
      ASSERT_GE(::pread(opened[t].back().Get(), std::array<char, 32>().data(), 32, 0), 0);
    }
  }
  std::atomic<size_t> armed{0};
  std::atomic<size_t> woken{0};
  std::vector<std::thread> waiters;
  for (size_t t = 0; t < kThreads; ++t) {
    waiters.emplace_back([&, t] {
      std::vector<pollfd> entries;
      for (const UniqueFd& fd : opened[t]) entries.push_back({fd.Get(), POLLPRI, 0});
      ++armed;
      const auto limit = std::chrono::steady_clock::now() + 20s;
      while (!entries.empty() && std::chrono::steady_clock::now() < limit) {
        if (::poll(entries.data(), entries.size(), 1000) <= 0) continue;
        std::erase_if(entries, [&](const pollfd& entry) {
          if ((entry.revents & POLLPRI) == 0) return false;
          ++woken;
          return true;
        });
      }
    });
  }
  // Every file watched: the first poll of each was answered and the next
  // sleeps (each poll asks for every file of its thread in turn).
  ASSERT_TRUE(WaitUntil([&] { return armed == kThreads; }, 20s));
  ASSERT_TRUE(WaitUntil(
      [&] {
        size_t sleeping = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
          if (SleepsInPoll(entry.path().string())) ++sleeping;
        }
        return sleeping >= kThreads;
      },
      60s));
  const size_t before = TranscriptLines();
  const auto changed = std::chrono::steady_clock::now();
  Control("set-levels 1 0xFFFE");  // channel 0 on
  const bool all = WaitUntil([&] { return woken == kThreads * kFilesEach; }, 30s);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - changed).count();
  const size_t transfers = TranscriptLines() - before;
  for (std::thread& waiter : waiters) waiter.join();
  opened.clear();
  ::setrlimit(RLIMIT_NOFILE, &saved);

  std::printf("%zu of %zu waiters woke in %.3f s with %zu transfers\n", woken.load(),
              kThreads * kFilesEach, seconds, transfers);
  EXPECT_TRUE(all);
  // The module's own samples while the wakes went on, a few more at most:
  // not one per waiter.
  const auto periods = static_cast<size_t>(seconds / 0.010);
  EXPECT_LE(transfers, periods + 5);
  EXPECT_LT(transfers, kThreads * kFilesEach / 10);
}

struct StopCase {
  const char* name;
  int signal;
  int exitStatus;  // -1: ends by the signal
};

class PollStopTest : public PollTest, public testing::WithParamInterface<StopCase> {};

TEST_P(PollStopTest, EndsCleanlyWithAWaiter) {
  const std::string file = daemon_->Path("digital-input/0/state.txt");
  ChildProcess waiter({RACKFS_WAIT_BINARY, file}, dir_);
  ASSERT_TRUE(WaitUntil(
      [&] { return SleepsInPoll("/proc/" + std::to_string(waiter.pid())) || waiter.Wait(0ms); },
      10s));
  ASSERT_FALSE(waiter.Exited()) << waiter.Stderr();

  daemon_->Process().Signal(GetParam().signal);
  ASSERT_TRUE(daemon_->Process().Wait(20s)) << daemon_->Process().ThreadStates();
  if (GetParam().exitStatus < 0) {
    EXPECT_EQ(daemon_->Process().TermSignal(), GetParam().signal);
  } else {
    EXPECT_EQ(daemon_->Process().ExitStatus(), GetParam().exitStatus);
  }
  // Busy with the waiter's open file, the mount is detached all the same.
  EXPECT_FALSE(testing_support::IsMounted(daemon_->MountPoint()));
  // The waiter learns that its file is gone.
  ASSERT_TRUE(waiter.Wait(20s)) << waiter.ThreadStates();
  EXPECT_EQ(waiter.ExitStatus(), 1);
  EXPECT_TRUE(waiter.Stderr().starts_with("rackfs-wait: " + file + ": ")) << waiter.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Poll, PollStopTest,
                         testing::Values(StopCase{"Interrupt", SIGINT, -1},
                                         StopCase{"Terminate", SIGTERM, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

struct WaitCase {
  const char* name;
  std::vector<std::string> options;
  std::string file;    // relative to the mount, or to the test's directory with "@"
  std::string action;  // a control line, or a shell command in the mount with "$"
  int exitStatus;
  std::string out;     // after "FILE: "
  std::string reason;  // after "rackfs-wait: FILE: "
};

void PrintTo(const WaitCase& c, std::ostream* out) {
  *out << c.name;
}

class RackfsWaitTest : public PollTest, public testing::WithParamInterface<WaitCase> {};

TEST_P(RackfsWaitTest, AsAScriptUsesIt) {
  const WaitCase& c = GetParam();
  const std::string file =
      c.file.starts_with("@") ? dir_ + "/" + c.file.substr(1) : daemon_->Path(c.file);
  std::vector<std::string> argv = {RACKFS_WAIT_BINARY};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  argv.push_back(file);
  ChildProcess waiter(argv, dir_);
  if (!c.action.empty()) {
    ASSERT_TRUE(WaitUntil(
        [&] { return SleepsInPoll("/proc/" + std::to_string(waiter.pid())) || waiter.Wait(0ms); },
        10s));
    ASSERT_FALSE(waiter.Exited()) << waiter.Stderr();
    if (c.action.starts_with("$")) {
      const auto result = Sh(c.action.substr(1));
      ASSERT_EQ(result.exitStatus, 0) << result.err;
    } else {
      Control(c.action);
    }
  }
  ASSERT_TRUE(waiter.Wait(20s)) << waiter.ThreadStates();
  EXPECT_EQ(waiter.ExitStatus(), c.exitStatus);
  EXPECT_EQ(waiter.Stdout(), c.out.empty() ? "" : file + ": " + c.out + "\n");
  EXPECT_EQ(waiter.Stderr(),
            c.reason.empty() ? "" : "rackfs-wait: " + file + ": " + c.reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Poll, RackfsWaitTest,
    testing::Values(
        WaitCase{"InputChange",
                 {},
                 "digital-input/1/state.txt",
                 "set-levels 1 0xFFFB",
                 0,
                 "0000000000000100",
                 ""},
        WaitCase{"OutputWrite",
                 {"-t", "30"},
                 "digital-output/0/channel/3/state.bin",
                 "$echo 1 > digital-output/0/channel/3/state.txt",
                 0,
                 "01",
                 ""},
        WaitCase{"Timeout", {"-t", "0.3"}, "digital-input/0/channel/0/state.txt", "", 2, "", ""},
        WaitCase{"BusFile", {}, "@bus/i2c-2", "", 1, "", "not a file of a rackfs mount"},
        WaitCase{"AnalogFile",
                 {},
                 "analog-input/0/channel/0/volts.txt",
                 "",
                 1,
                 "",
                 "not a digital state file (only those signal a change)"},
        WaitCase{"Unplugged",
                 {},
                 "digital-input/1/channel/2/state.txt",
                 "unplug digital-input 1",
                 1,
                 "",
                 "Input/output error"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rackfs::e2e
