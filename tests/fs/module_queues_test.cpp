/*
 * Checks that each present module gets one thread that runs its tasks in order, and that a module
 * which hangs does not hold up another. A task is called with true when it is to use the module
 * and with false when the queues close before its turn. The tests steer the worker threads with
 * promises, so the order of events does not hang on sleeps.
 */
#include "fs/module_queues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace rackfs {
namespace {

using namespace std::chrono_literals;

class ModuleQueuesTest : public ::testing::Test {
 protected:
  // Two modules of one kind and one of another: three queues, with the analog pair showing that
  // queues belong to modules and not to kinds.
  ModuleQueuesTest() {
    modules_.AvailableOf(ModuleKind::AnalogInput)[0] = true;
    modules_.AvailableOf(ModuleKind::AnalogInput)[1] = true;
    modules_.AvailableOf(ModuleKind::DigitalOutput)[7] = true;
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
      // Set by the last task while it holds the mutex, so the test's own lock below also waits for
      // that task to let go.
      if (i == 49) done.set_value();
    };
    ASSERT_TRUE(queues.Submit(ModuleKind::DigitalOutput, 7, task));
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
    // A task called with false must not wait, or closing could hang on it.
    if (serve) released.wait();
  };
  ASSERT_TRUE(queues.Submit(ModuleKind::AnalogInput, 0, hang));

  std::promise<void> other;
  ModuleQueues::Task quick = [&](bool) { other.set_value(); };
  ASSERT_TRUE(queues.Submit(ModuleKind::AnalogInput, 1, quick));
  EXPECT_EQ(other.get_future().wait_for(10s), std::future_status::ready);
  // Released only after the other module has answered; any earlier and the test would prove
  // nothing.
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
  ASSERT_TRUE(queues.Submit(ModuleKind::AnalogInput, 0, first));
  // The first task must already be running, or closing could reach it while it waits and call it
  // with false.
  started.get_future().wait();
  for (int i = 0; i < 3; ++i) {
    ModuleQueues::Task waiting = [&](bool serve) {
      std::lock_guard lock(mutex);
      served.push_back(serve);
    };
    ASSERT_TRUE(queues.Submit(ModuleKind::AnalogInput, 0, waiting));
  }
  // Close runs on its own thread, so this one stays free to release the first task even if Close
  // waits for it.
  std::thread closer([&] { queues.Close(); });
  // Once the queue refuses tasks it is closed; only then may the first end.
  for (;;) {
    // Probes taken before the queue closes are answered as well, which is why the count below is
    // at least four and not exactly four.
    ModuleQueues::Task probe = [&](bool serve) {
      std::lock_guard lock(mutex);
      served.push_back(serve);
    };
    if (!queues.Submit(ModuleKind::AnalogInput, 0, probe)) break;
    std::this_thread::yield();
  }
  release.set_value();
  closer.join();
  ASSERT_GE(served.size(), 4u);
  EXPECT_TRUE(served.front());
  // Only the running task got true; the three waiting ones and any probes got false.
  EXPECT_EQ(std::count(served.begin(), served.end(), true), 1);

  // Closed, or a module that has no queue: the task is not taken.
  bool ran = false;
  ModuleQueues::Task late = [&](bool) { ran = true; };
  EXPECT_FALSE(queues.Submit(ModuleKind::AnalogInput, 0, late));
  EXPECT_FALSE(queues.Submit(ModuleKind::DigitalInput, 0, late));
  // A refused task stays with the caller, still callable and not called, so the caller can answer
  // the request itself.
  EXPECT_TRUE(late != nullptr);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace rackfs
