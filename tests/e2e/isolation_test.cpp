// One client cannot hurt the others: many readers of a slow, a slowed or an
// unplugged module delay only themselves; a failing module's lines are
// limited per file; spellings of paths do not grow the daemon. Through the
// real mount over the simulated rack. The bounds tell seconds from
// milliseconds only; bench/isolation_bench gives the figures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_load.h"
#include "rack_and_daemon.h"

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
