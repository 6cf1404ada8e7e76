#include "fs/module_queues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "child_process.h"

namespace rackfs {
namespace {

using namespace std::chrono_literals;

class ModuleQueuesTest : public ::testing::Test {
 protected:
  ModuleQueuesTest() {
    modules_.SetAvailable(ModuleKind::AnalogInput, 0, true);
    modules_.SetAvailable(ModuleKind::AnalogInput, 1, true);
    modules_.SetAvailable(ModuleKind::DigitalOutput, 7, true);
  }

  ModuleTables modules_;
};

TEST_F(ModuleQueuesTest, OneThreadPerModulePresentServingItsTasksInOrder) {
  ModuleQueues queues(modules_);
  EXPECT_EQ(queues.ThreadCount(), 3u);

  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::promise<void> done;
  for (int i = 0; i < 50; ++i) {
    ModuleQueues::Task task = [&, i](bool serve) {
      EXPECT_TRUE(serve);
      std::lock_guard lock(mutex);
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
      if (i == 49) done.set_value();
    };
    ASSERT_TRUE(queues.Submit(ModuleKind::DigitalOutput, 7, std::move(task)));
  }
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  std::lock_guard lock(mutex);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), 50);
  EXPECT_NE(threads.front(), std::this_thread::get_id());
}

TEST_F(ModuleQueuesTest, AModuleThatHangsHoldsOnlyItsOwnQueue) {
  ModuleQueues queues(modules_);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ModuleQueues::Task hang = [released](bool serve) {
    if (serve) released.wait();
  };
  ASSERT_TRUE(queues.Submit(ModuleKind::AnalogInput, 0, std::move(hang)));

  std::promise<void> other;
  ModuleQueues::Task quick = [&](bool) { other.set_value(); };
  ASSERT_TRUE(queues.Submit(ModuleKind::AnalogInput, 1, std::move(quick)));
  EXPECT_EQ(other.get_future().wait_for(10s), std::future_status::ready);
  release.set_value();
}

TEST_F(ModuleQueuesTest, ClosingAnswersWhatStillWaitsWithoutTheModule) {
  ModuleQueues queues(modules_);
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<bool> served;
  std::mutex mutex;
  ModuleQueues::Task first = [&, released](bool serve) {
    started.set_value();
    released.wait();
    std::lock_guard lock(mutex);
    served.push_back(serve);
  };
  ASSERT_TRUE(queues.Submit(ModuleKind::AnalogInput, 0, std::move(first)));
  started.get_future().wait();
  for (int i = 0; i < 3; ++i) {
    ModuleQueues::Task waiting = [&](bool serve) {
      std::lock_guard lock(mutex);
      served.push_back(serve);
    };
    ASSERT_TRUE(queues.Submit(ModuleKind::AnalogInput, 0, std::move(waiting)));
  }
  std::thread closer([&] { queues.Close(); });
  // Once the queue refuses tasks it is closed; only then may the first end.
  for (;;) {
    // Closing answers it without serving it: counted only if served.
    ModuleQueues::Task probe = [&](bool serve) {
      std::lock_guard lock(mutex);
      if (serve) served.push_back(serve);
    };
    if (!queues.Submit(ModuleKind::AnalogInput, 0, std::move(probe))) break;
    std::this_thread::yield();
  }
  release.set_value();
  closer.join();
  ASSERT_GE(served.size(), 4u);
  EXPECT_TRUE(served.front());
  EXPECT_EQ(std::count(served.begin(), served.end(), true), 1);

  // Closed, or a module that has no queue: answered at once, not served.
  for (const ModuleKind kind : {ModuleKind::AnalogInput, ModuleKind::DigitalInput}) {
    std::vector<bool> calls;
    EXPECT_FALSE(queues.Submit(kind, 0, [&](bool serve) { calls.push_back(serve); }));
    EXPECT_EQ(calls, std::vector<bool>{false});
    EXPECT_FALSE(queues.TryServeHere(kind, 0, [&] { calls.push_back(true); }));
    EXPECT_EQ(calls.size(), 1u);
  }
}

// A request to an idle module is served by the thread that brings it; one
// to a module that is busy, has requests waiting, or was slow the last
// time waits in the queue, so that the order holds and a slow module never
// holds a caller's thread twice in a row.
TEST_F(ModuleQueuesTest, AnIdleQuickModuleIsServedWhereTheRequestArrives) {
  ModuleQueues queues(modules_);
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id where;
  ASSERT_TRUE(
      queues.TryServeHere(ModuleKind::AnalogInput, 0, [&] { where = std::this_thread::get_id(); }));
  EXPECT_EQ(where, caller);

  // Busy: a task in progress on the module's thread.
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  queues.Submit(ModuleKind::AnalogInput, 0, [&, released](bool) {
    started.set_value();
    released.wait();
  });
  started.get_future().wait();
  bool ran = false;
  EXPECT_FALSE(queues.TryServeHere(ModuleKind::AnalogInput, 0, [&] { ran = true; }));
  // Another module is not held back.
  EXPECT_TRUE(queues.TryServeHere(ModuleKind::AnalogInput, 1, [&] { ran = true; }));
  EXPECT_TRUE(ran);
  // Waiting behind the busy one: what comes next queues behind it.
  std::promise<void> second;
  queues.Submit(ModuleKind::AnalogInput, 0, [&](bool) { second.set_value(); });
  release.set_value();
  ran = false;
  EXPECT_EQ(second.get_future().wait_for(10s), std::future_status::ready);

  // Slow: the next request goes through the queue, and a quick one there
  // lets the one after be served here again.
  EXPECT_TRUE(queues.TryServeHere(ModuleKind::DigitalOutput, 7,
                                  [] { std::this_thread::sleep_for(ModuleQueues::kQuick * 3); }));
  EXPECT_FALSE(queues.TryServeHere(ModuleKind::DigitalOutput, 7, [&] { ran = true; }));
  EXPECT_FALSE(ran);
  std::promise<void> quick;
  queues.Submit(ModuleKind::DigitalOutput, 7, [&](bool) { quick.set_value(); });
  EXPECT_EQ(quick.get_future().wait_for(10s), std::future_status::ready);
  testing_support::WaitUntil(
      [&] { return queues.TryServeHere(ModuleKind::DigitalOutput, 7, [&] { ran = true; }); }, 10s);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace rackfs
