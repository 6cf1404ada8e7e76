// One client cannot hurt the others: many readers of a slow, a slowed or an
// unplugged module delay only themselves; the waiters and a reader of a
// module slowed to a second a transfer hold back neither the waiters nor the
// readers of its neighbours on the bus, nor anyone on another bus; a failing
// module's lines are limited per file; spellings of paths do not grow the
// daemon. Through the real mount over the simulated rack. The bounds tell
// seconds from milliseconds only; bench/isolation_bench gives the figures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_load.h"
#include "common/unique_fd.h"
#include "rack_and_daemon.h"
#include "text_files.h"

namespace rackfs::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class IsolationTest : public RackAndDaemonTest {
 protected:
  IsolationTest() : RackAndDaemonTest("rackfs-isolation") {}

  // Waits (bounded) until the flood's readers are under way.
  static bool WaitForReads(const ReaderFlood& flood) {
    return testing_support::WaitUntil([&] { return flood.Reads() > 0; }, 20s);
  }
};

struct Load {
  const char* name;
  const char* control;  // what the rack is told first, or null
  const char* flooded;  // the file the readers read
  size_t readers;
  const char* otherRead;  // a file of another module
  bool failing;           // the flooded module answers no more
};

void PrintTo(const Load& load, std::ostream* out) {
  *out << load.name;
}

const Load kLoads[] = {
    // Each conversion takes 35 ms; the other module is on the same bus.
    {"slow", nullptr, "analog-input/0/channel/0/volts.txt", 64, "analog-input/1/channel/0/raw.txt",
     false},
    // Every request to the module takes 200 ms, holding its bus.
    {"slowed", "slow 2 0x20 200\n", "digital-input/0/state.txt", 24, "digital-output/0/state.txt",
     false},
    {"unplugged", "unplug analog-input 0\n", "analog-input/0/channel/1/volts.txt", 32,
     "analog-input/1/channel/1/volts.txt", true},
};

class OtherClientsTest : public IsolationTest, public testing::WithParamInterface<Load> {};

TEST_P(OtherClientsTest, KeepTheirLatencyWhileManyReadOneModule) {
  const Load& load = GetParam();
  ASSERT_TRUE(StartRackAndDaemon({}));
  if (load.control != nullptr) {
    ASSERT_EQ(rack_->Control(load.control), 0);
  }

  ReaderFlood flood(daemon_->Path(load.flooded), load.readers);
  ASSERT_TRUE(WaitForReads(flood));
  const OtherClients others =
      MeasureOtherClients(daemon_->MountPoint(), "digital-input/1/channel/3/state.txt",
                          "analog-input/1/channel/2", load.otherRead, 20);
  const long threads = ProcessThreads(daemon_->Process().pid());
  flood.Stop();

  std::printf(
      "%s, %zu readers: stat median %.2f ms worst %.2f; ls %.2f / %.2f; read %.2f / %.2f;"
      " daemon threads %ld\n",
      load.name, load.readers, others.Stat.Median(), others.Stat.Worst(), others.List.Median(),
      others.List.Worst(), others.Read.Median(), others.Read.Worst(), threads);
  for (const Latencies* each : {&others.Stat, &others.List, &others.Read}) {
    EXPECT_LT(each->Median(), 200.0);
    EXPECT_LT(each->Worst(), 1500.0);
  }
  // libfuse's workers, one thread per module present and a few of the
  // daemon's own: not one per reader.
  EXPECT_LT(threads, 40);
  EXPECT_EQ(flood.Others(), 0u);
  if (load.failing) {
    EXPECT_GT(flood.Failures(), 0u);
  } else {
    EXPECT_EQ(flood.Failures(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Loads, OtherClientsTest, testing::ValuesIn(kLoads),
                         [](const testing::TestParamInfo<Load>& info) { return info.param.name; });

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Digital input 0 slowed so that every request to it holds the input bus
// for a second, with waiters polling four of its files.
// The reader of the slowed module is each test's own: with a reader at it
// all the time the bus is that reader's, and no neighbour on the bus can
// ever be quicker than one of its transfers.
class SlowedModuleTest : public IsolationTest {
 protected:
  static constexpr auto kTransfer = 1000ms;

  void SetUp() override {
    IsolationTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(StartRackAndDaemon({}));
    ASSERT_EQ(rack_->Control("slow 2 0x20 " + std::to_string(kTransfer.count()) + "\n"), 0);
    for (const char* file :
         {"digital-input/0/state.txt", "digital-input/0/state.bin",
          "digital-input/0/channel/0/state.txt", "digital-input/0/channel/3/state.bin"}) {
      slowed_.push_back(Open(file));
      // What each waiter has seen (a transfer long each).
      ASSERT_GE(ReadAt(slowed_.back()), 0) << file;
    }
    for (const UniqueFd& fd : slowed_) {
      threads_.emplace_back([this, fd = fd.Get()] {
        {
          std::lock_guard lock(mutex_);
          waiterTasks_.push_back("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)));
        }
        while (!stop_) {
          pollfd entry{fd, POLLPRI, 0};
          ::poll(&entry, 1, 60000);
        }
      });
    }
    // Sampled now: every waiter's poll was answered and sleeps.
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
          std::lock_guard lock(mutex_);
          return waiterTasks_.size() == slowed_.size() &&
                 std::all_of(waiterTasks_.begin(), waiterTasks_.end(), [](const std::string& task) {
                   return testing_support::ReadFile(task + "/wchan").find("poll") !=
                          std::string::npos;
                 });
        },
        60s));
  }

  void TearDown() override {
    stop_ = true;
    if (rack_) {
      // Quick again, and a change that wakes every waiter to see the stop.
      rack_->Control("slow 2 0x20 0\n");
      rack_->Control("set-levels 0 0x0000\n");
    }
    for (std::thread& thread : threads_) thread.join();
    slowed_.clear();
    IsolationTest::TearDown();
  }

  UniqueFd Open(const std::string& relative, int flags = O_RDONLY) {
    UniqueFd fd(::open(daemon_->Path(relative).c_str(), flags | O_CLOEXEC));
    EXPECT_TRUE(fd.Valid()) << relative;
    return fd;
  }
  static ssize_t ReadAt(const UniqueFd& fd) {
    char buffer[64];
    return ::pread(fd.Get(), buffer, sizeof buffer, 0);
  }
  // Milliseconds since `start`.
  static double Since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

  std::vector<UniqueFd> slowed_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> waiterTasks_;  // each waiter's /proc entry
};

// A waiter on the module next to the slowed one, on the same bus, wakes at
// its own module's pace. Its input changes just after a read of the slowed
// module ended, while that module's turn on the bus is over.
TEST_F(SlowedModuleTest, AWaiterOnANeighbourWakesWithinItsOwnSampling) {
  const UniqueFd neighbour = Open("digital-input/1/channel/0/state.txt");
  ASSERT_EQ(ReadAt(neighbour), 2);
  for (int change = 0; change < 3; ++change) {
    SCOPED_TRACE(change);
    std::atomic<bool> armed{false};
    std::atomic<Clock::rep> woke{0};
    std::thread waiter([&] {
      pollfd entry{neighbour.Get(), POLLPRI, 0};
      armed = true;
      if (::poll(&entry, 1, 20000) > 0) woke = Clock::now().time_since_epoch().count();
    });
    ASSERT_TRUE(testing_support::WaitUntil([&] { return armed.load(); }, 10s));
    std::this_thread::yield();
    // The reader: one read of the slowed module, a transfer long.
    ASSERT_GE(ReadAt(slowed_[0]), 0);
    const Clock::time_point changed = Clock::now();
    ASSERT_EQ(rack_->Control(change % 2 == 0 ? "set-levels 1 0xFFFE\n" : "set-levels 1 0xFFFF\n"),
              0);
    waiter.join();
    ASSERT_NE(woke.load(), 0) << "the waiter did not wake";
    const double latency = std::chrono::duration<double, std::milli>(
                               Clock::time_point(Clock::duration(woke.load())) - changed)
                               .count();
    std::printf("neighbour's waiter woke %.1f ms after its change\n", latency);
    EXPECT_LT(latency, 100.0);
    ASSERT_EQ(ReadAt(neighbour), 2);  // seen: the next poll waits again
  }
}

// A client reading the neighbour over and over waits, all its reads
// together, for at most the one transfer of the slowed module that was on
// the bus when it began: the slowed module's sampling leaves the bus room.
TEST_F(SlowedModuleTest, ANeighboursReadsWaitForOneSlowTransferAtMost) {
  for (int round = 0; round < 7; ++round) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 10; ++i) {
      const UniqueFd fd = Open("digital-input/1/state.txt");
      ASSERT_EQ(ReadAt(fd), 17);
    }
    const double took = Since(start);
    std::printf("10 reads of the neighbour took %.1f ms\n", took);

    EXPECT_LT(took, 1.5 * static_cast<double>(kTransfer.count()));
    // Somewhere else in the slowed module's pace next time: seven rounds
    // cover its transfer and its pause.
    std::this_thread::sleep_for(kTransfer / 3);
  }
}

// With a reader at the slowed module all the time (on a file its waiters
// wait on), writes and polls of a module on another bus never wait for it:
// neither the wake of the written module's waiters nor the watch of a polled
// file waits for a lock that a transfer holds.
TEST_F(SlowedModuleTest, WritesAndPollsOfAnotherBusNeverWaitForIt) {
  std::thread reader([&] {
    while (!stop_) ReadAt(slowed_[0]);
  });
  const UniqueFd output = Open("digital-output/0/channel/0/state.txt", O_RDWR);
  ASSERT_EQ(ReadAt(output), 2);
  double worstWrite = 0;
  double worstPoll = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    Clock::time_point start = Clock::now();
    const char* level = attempt % 2 == 0 ? "1" : "0";
    EXPECT_EQ(::pwrite(output.Get(), level, 1, 0), 1);
    worstWrite = std::max(worstWrite, Since(start));
    start = Clock::now();
    pollfd entry{output.Get(), POLLPRI, 0};
    ::poll(&entry, 1, 1);
    worstPoll = std::max(worstPoll, Since(start));
    // One that waited is enough to tell.
    if (worstWrite > 1000 || worstPoll > 1000) break;
    // A writer every 50 ms, across several of the slowed module's reads.
    std::this_thread::sleep_until(start + 50ms);
  }
  stop_ = true;
  reader.join();
  std::printf("another bus: worst write %.1f ms, worst poll %.1f ms\n", worstWrite, worstPoll);
  EXPECT_LT(worstWrite, 50.0);
  EXPECT_LT(worstPoll, 50.0);
}

TEST_F(IsolationTest, AFailingFileLogsTenLinesASecondThenASummary) {
  ASSERT_TRUE(StartRackAndDaemon({}));
  ASSERT_EQ(rack_->Control("unplug analog-input 0\n"), 0);

  // One failure alone prints at once.
  struct stat st {};
  ASSERT_EQ(::stat(daemon_->Path("analog-input/0/channel/2/raw.txt").c_str(), &st), 0);
  ASSERT_NE(Shell("cat " + daemon_->Path("analog-input/0/channel/2/raw.txt"), dir_).exitStatus, 0);
  EXPECT_TRUE(WaitForText([&] { return daemon_->Process().Stderr(); },
                          "I2C read failed for analog-input 0 channel 2: "));

  const Clock::time_point start = Clock::now();
  ReaderFlood flood(daemon_->Path("analog-input/0/channel/1/volts.txt"), 32);
  while (Clock::now() - start < 2500ms) std::this_thread::sleep_for(50ms);
  flood.Stop();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_GT(flood.Failures(), 200u);

  // Every failure is told: printed, or counted in a summary (the last one
  // comes within a second of its window).
  static const std::regex summary(
      "([0-9]+) more failures? of analog-input/0/channel/1/volts\\.txt not printed; "
      "the last: I2C read failed for analog-input 0 channel 1: .*");
  const std::string line = "I2C read failed for analog-input 0 channel 1: ";
  size_t printed = 0;
  size_t summaries = 0;
  size_t counted = 0;
  const bool complete = testing_support::WaitUntil(
      [&] {
        printed = summaries = counted = 0;
        for (const std::string& each : LinesOf(daemon_->Process().Stderr())) {
          std::smatch match;
          if (std::regex_match(each, match, summary)) {
            ++summaries;
            counted += std::stoul(match[1].str());
          } else if (each.rfind(line, 0) == 0) {
            ++printed;
          }
        }
        return printed + counted == flood.Failures();
      },
      10s);
  std::printf("%zu failures in %.1f s: %zu lines printed, %zu summaries\n", flood.Failures(),
              seconds, printed, summaries);
  EXPECT_TRUE(complete) << printed << " printed + " << counted << " counted, " << flood.Failures()
                        << " failed";
  EXPECT_LE(printed, static_cast<size_t>(10 * (seconds + 1)));
  EXPECT_GE(summaries, 2u);
  EXPECT_LE(summaries, static_cast<size_t>(seconds + 2));
}

TEST_F(IsolationTest, ManyLongSpellingsDoNotGrowTheDaemon) {
  ASSERT_TRUE(StartRackAndDaemon({}));
  const std::string file = daemon_->Path("digital-input/0/channel/3/state.txt");
  struct stat canonical {};
  ASSERT_EQ(::stat(file.c_str(), &canonical), 0);
  const long before = ProcessRssAnonKilobytes(daemon_->Process().pid());

  // 250 spellings of the module times 240 of the channel: 60,000 paths with
  // names up to 250 characters, each one file.
  constexpr size_t kModuleSpellings = 250;
  constexpr size_t kChannelSpellings = 240;
  std::atomic<size_t> resolved{0};
  std::atomic<size_t> sameNode{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (size_t m = t; m < kModuleSpellings; m += 8) {
        for (size_t c = 0; c < kChannelSpellings; ++c) {
          const std::string path =
              daemon_->Path("digital-input/" + std::string(m, '0') + "0/channel/" +
                            std::string(c, '0') + "3/state.txt");
          struct stat st {};
          if (::stat(path.c_str(), &st) != 0) continue;
          ++resolved;
          if (st.st_ino == canonical.st_ino) ++sameNode;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const long after = ProcessRssAnonKilobytes(daemon_->Process().pid());

  std::printf("60000 spellings: RssAnon %ld kB before, %ld kB after\n", before, after);
  EXPECT_EQ(resolved.load(), kModuleSpellings * kChannelSpellings);
  EXPECT_EQ(sameNode.load(), resolved.load());
  ASSERT_GT(before, 0);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers hold freed blocks back (a quarantine, per-thread caches)
  // and keep shadow memory of their own, so the daemon's memory says
  // nothing about what it keeps.
  (void)after;
#else
  EXPECT_LE(after - before, 4 * 1024);
#endif
}

}  // namespace
}  // namespace rackfs::e2e
