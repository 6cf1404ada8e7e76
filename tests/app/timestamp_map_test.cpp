#include "app/timestamp_map.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "timespec_compare.h"

namespace rackfs {
namespace {

TEST(TimestampMapTest, GetOrAddKeepsTheFirstValueAndStoreOverwrites) {
  TimestampMap map;
  EXPECT_TRUE(map.GetOrAdd("/a", {10, 100}) == (timespec{10, 100}));
  EXPECT_TRUE(map.GetOrAdd("/a", {20, 200}) == (timespec{10, 100}));
  map.Store("/a", {30, 300});
  EXPECT_TRUE(map.GetOrAdd("/a", {40, 400}) == (timespec{30, 300}));
  map.Store("/b", {50, 500});
  timespec b{};
  ASSERT_TRUE(map.TryGet("/b", b));
  EXPECT_TRUE(b == (timespec{50, 500}));
  EXPECT_EQ(map.Size(), 2u);
  // Keys are compared exactly: no normalisation.
  EXPECT_FALSE(map.TryGet("/a/", b));
}

TEST(TimestampMapTest, ConcurrentFirstQueriesAllSeeOneStoredValue) {
  TimestampMap map;
  constexpr int kThreads = 8;
  std::vector<timespec> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { seen[static_cast<size_t>(t)] = map.GetOrAdd("/x", {t, 0}); });
  }
  for (auto& thread : threads) thread.join();
  for (const timespec& s : seen) EXPECT_TRUE(s == seen[0]);
}

TEST(TimestampMapTest, RacingStoresLeaveOneWholeValue) {
  TimestampMap map;
  std::vector<std::thread> threads;
  for (int t = 1; t <= 4; ++t) {
    threads.emplace_back([&map, t] {
      for (int i = 0; i < 2000; ++i) map.Store("/p", {t, t * 100});
    });
  }
  for (auto& thread : threads) thread.join();
  timespec value{};
  ASSERT_TRUE(map.TryGet("/p", value));
  EXPECT_EQ(value.tv_nsec, value.tv_sec * 100);  // never a mixture of two stores
}

}  // namespace
}  // namespace rackfs
