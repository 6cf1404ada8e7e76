/*
 * Pins down which write wins in a map from integer keys to timespec values: GetOrAdd keeps what is
 * there, Store replaces it, and threads racing on one key must end up with a single whole value.
 */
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
  EXPECT_TRUE(map.GetOrAdd(7, {10, 100}) == (timespec{10, 100}));
  EXPECT_TRUE(map.GetOrAdd(7, {20, 200}) == (timespec{10, 100}));
  map.Store(7, {30, 300});
  EXPECT_TRUE(map.GetOrAdd(7, {40, 400}) == (timespec{30, 300}));
  // Keys in one shard stay apart.
  map.Store(7 + 16, {50, 500});
  timespec other{};
  ASSERT_TRUE(map.TryGet(7 + 16, other));
  EXPECT_TRUE(other == (timespec{50, 500}));
  EXPECT_EQ(map.Size(), 2u);
  EXPECT_FALSE(map.TryGet(8, other));
}

TEST(TimestampMapTest, ConcurrentFirstQueriesAllSeeOneStoredValue) {
  TimestampMap map;
  constexpr int kThreads = 8;
  std::vector<timespec> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread offers its own number and writes only its own element of seen, so the vector
    // needs no lock.
    threads.emplace_back([&, t] { seen[static_cast<size_t>(t)] = map.GetOrAdd(1, {t, 0}); });
  }
  for (auto& thread : threads) thread.join();
  for (const timespec& s : seen) EXPECT_TRUE(s == seen[0]);
}

TEST(TimestampMapTest, RacingStoresLeaveOneWholeValue) {
  TimestampMap map;
  std::vector<std::thread> threads;
  for (int t = 1; t <= 4; ++t) {
    threads.emplace_back([&map, t] {
      // Nanoseconds are 100 times the seconds, so seconds from thread 1 with nanoseconds from
      // thread 3 (1, 300) would be noticed.
      for (int i = 0; i < 2000; ++i) map.Store(2, {t, t * 100});
    });
  }
  for (auto& thread : threads) thread.join();
  timespec value{};
  ASSERT_TRUE(map.TryGet(2, value));
  EXPECT_EQ(value.tv_nsec, value.tv_sec * 100);  // never a mixture of two stores
}

}  // namespace
}  // namespace rackfs
