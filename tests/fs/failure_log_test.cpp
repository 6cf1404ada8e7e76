#include "fs/failure_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace rackfs {
namespace {

using namespace std::chrono_literals;

// The lines a log wrote, safe to read while its flusher writes.
struct Lines {
  std::mutex mutex;
  std::vector<std::string> items;

  std::function<void(std::string_view)> Sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex);
      items.emplace_back(line);
    };
  }
  std::vector<std::string> Get() {
    std::lock_guard lock(mutex);
    return items;
  }
  // Bounded: a summary is due a second after its window opened.
  bool WaitForCount(size_t count) {
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (Get().size() < count) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
};

TEST(FailureLogTest, ASingleFailurePrintsAtOnce) {
  Lines lines;
  FailureLog log(lines.Sink());
  log.Report(7, "digital-input/0/state.txt", "I2C read failed for digital-input 0: gone");
  EXPECT_EQ(lines.Get(), std::vector<std::string>{"I2C read failed for digital-input 0: gone"});
}

TEST(FailureLogTest, AFloodPrintsTenLinesThenOneSummaryPerFile) {
  Lines lines;
  FailureLog log(lines.Sink());
  for (int i = 0; i < 25; ++i) log.Report(1, "a.txt", "fail a " + std::to_string(i));
  for (int i = 0; i < 3; ++i) log.Report(2, "b.txt", "fail b " + std::to_string(i));
  // Each file has its own share: ten of a, all three of b, at once.
  std::vector<std::string> now = lines.Get();
  ASSERT_EQ(now.size(), 13u);
  EXPECT_EQ(now[9], "fail a 9");
  EXPECT_EQ(now[10], "fail b 0");

  ASSERT_TRUE(lines.WaitForCount(14));
  EXPECT_EQ(lines.Get()[13], "15 more failures of a.txt not printed; the last: fail a 24");

  // A new second starts a new share.
  log.Report(1, "a.txt", "fail a again");
  EXPECT_EQ(lines.Get().back(), "fail a again");
  EXPECT_EQ(FailureLog::SummaryLine("x", 1, "y"), "1 more failure of x not printed; the last: y");
}

TEST(FailureLogTest, HeldFailuresAreToldWhenTheLogGoes) {
  Lines lines;
  {
    FailureLog log(lines.Sink());
    for (int i = 0; i < 12; ++i) log.Report(3, "c.bin", "fail c");
  }
  const std::vector<std::string> all = lines.Get();
  ASSERT_EQ(all.size(), 11u);
  EXPECT_EQ(all.back(), "2 more failures of c.bin not printed; the last: fail c");
}

// Many failing files at once: the log as a whole prints no more than its
// limit, and every failure is printed or counted in exactly one summary.
TEST(FailureLogTest, ManyFilesShareTheOverallLimitAndTheSummariesCountEverything) {
  constexpr int kFiles = 40;
  constexpr int kEach = 12;  // over each file's own limit too
  Lines lines;
  {
    FailureLog log(lines.Sink());
    for (int round = 0; round < kEach; ++round) {
      for (int f = 0; f < kFiles; ++f) {
        log.Report(static_cast<FailureLog::Key>(f), "f" + std::to_string(f),
                   "fail f" + std::to_string(f) + " " + std::to_string(round));
      }
    }
    EXPECT_EQ(lines.Get().size(), static_cast<size_t>(FailureLog::kOverallLinesPerSecond));
    // The summaries come a second later, themselves within the limit.
    ASSERT_TRUE(lines.WaitForCount(FailureLog::kOverallLinesPerSecond + 1));
  }
  const std::regex failure("fail f[0-9]+ [0-9]+");
  const std::regex ofFile("([0-9]+) more failures? of f[0-9]+ not printed; the last: .*");
  const std::regex ofAll("([0-9]+) more failures? of ([0-9]+) files? not printed; the last: .*");
  uint64_t counted = 0;
  int overallSummaries = 0;
  for (const std::string& line : lines.Get()) {
    std::smatch m;
    if (std::regex_match(line, failure)) {
      ++counted;
    } else if (std::regex_match(line, m, ofFile)) {
      counted += std::stoull(m[1]);
    } else if (std::regex_match(line, m, ofAll)) {
      counted += std::stoull(m[1]);
      EXPECT_LE(std::stoi(m[2]), kFiles) << line;
      ++overallSummaries;
    } else {
      ADD_FAILURE() << "unexpected line: " << line;
    }
  }
  EXPECT_EQ(counted, uint64_t{kFiles} * kEach);
  EXPECT_GE(overallSummaries, 1);
  EXPECT_EQ(FailureLog::OverallSummaryLine(1, 1, "y"),
            "1 more failure of 1 file not printed; the last: y");
  EXPECT_EQ(FailureLog::OverallSummaryLine(7, 3, "z"),
            "7 more failures of 3 files not printed; the last: z");
}

}  // namespace
}  // namespace rackfs
