#include "fs/file_times.h"

#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "timespec_compare.h"

namespace rackfs {
namespace {

TEST(FileTimesTest, GetOrAddKeepsTheFirstValueAndStoreOverwrites) {
  FileTimes map;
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

TEST(FileTimesTest, ConcurrentFirstQueriesAllSeeOneStoredValue) {
  FileTimes map;
  constexpr int kThreads = 8;
  std::vector<timespec> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { seen[static_cast<size_t>(t)] = map.GetOrAdd(1, {t, 0}); });
  }
  for (auto& thread : threads) thread.join();
  for (const timespec& s : seen) EXPECT_TRUE(s == seen[0]);
}

// Many threads released together on each key no one has asked for yet:
// every first query races the others, and all of them must report the one
// time the map kept. Without the release on each key the threads drift
// apart on a loaded machine and the race is hardly ever run.
TEST(FileTimesTest, FirstQueriesReleasedTogetherAgreeOnEveryKey) {
  FileTimes map;
  constexpr int kThreads = 8;
  constexpr FileTimes::Key kKeys = 500;
  std::vector<std::vector<timespec>> seen(kThreads, std::vector<timespec>(kKeys));
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (FileTimes::Key key = 0; key < kKeys; ++key) {
        start.arrive_and_wait();
        seen[static_cast<size_t>(t)][key] = map.GetOrAdd(key, {t + 1, 0});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (FileTimes::Key key = 0; key < kKeys; ++key) {
    timespec stored{};
    ASSERT_TRUE(map.TryGet(key, stored));
    for (int t = 0; t < kThreads; ++t) {
      ASSERT_TRUE(seen[static_cast<size_t>(t)][key] == stored) << "key " << key << " thread " << t;
    }
  }
}

TEST(FileTimesTest, RacingStoresLeaveOneWholeValue) {
  FileTimes map;
  std::vector<std::thread> threads;
  for (int t = 1; t <= 4; ++t) {
    threads.emplace_back([&map, t] {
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
