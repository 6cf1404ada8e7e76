// The drivers' lock: a safe state taken under UrgentLocks goes ahead of
// every ordinary taker, even one that lets the lock go and takes it again
// at once (a module's queue serving request after request).
#include "modules/module_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace rackfs {
namespace {

using namespace std::chrono_literals;

TEST(ModuleLockTest, AnUrgentTakerWaitsOnlyForTheHoldInProgress) {
  ModuleLock lock;
  std::atomic<int> holds{0};
  std::atomic<bool> stop{false};
  // Back to back, as a queue's thread takes it for each transfer.
  std::thread busy([&] {
    for (int i = 0; i < 200 && !stop.load(); ++i) {
      std::lock_guard hold(lock);
      std::this_thread::sleep_for(10ms);
      holds.fetch_add(1);
    }
  });
  while (holds.load() < 3) std::this_thread::yield();

  int before = 0;
  int after = 0;
  {
    const UrgentLocks urgent;
    before = holds.load();
    std::lock_guard hold(lock);
    after = holds.load();
  }
  stop.store(true);
  busy.join();
  // The hold in progress when it came, and one that may have begun between
  // the count and the wait.
  EXPECT_LE(after - before, 2);

  // Without UrgentLocks the lock is an ordinary one again.
  EXPECT_FALSE(UrgentLocks::Active());
  {
    const UrgentLocks outer;
    {
      const UrgentLocks inner;
      EXPECT_TRUE(UrgentLocks::Active());
    }
    EXPECT_TRUE(UrgentLocks::Active());
  }
  EXPECT_FALSE(UrgentLocks::Active());
  std::lock_guard hold(lock);
}

}  // namespace
}  // namespace rackfs
