/*
 * Gives each available module a thread that takes tasks from that module's own deque. Submit
 * appends under the lane's mutex and wakes the thread, Serve runs tasks one by one with the mutex
 * released, and Close answers whatever is left. The lane table is filled in the constructor and
 * not altered afterwards, so Submit reads it without a lock of its own.
 */
#include "fs/module_queues.h"

#include <utility>

#include "common/signal_mask.h"

namespace rackfs {

ModuleQueues::ModuleQueues(const ModuleTables& modules) {
  const ScopedSignalBlock stopSignals = BlockStopSignalsForNewThreads();
  for (size_t kind = 0; kind < kModuleKindCount; ++kind) {
    for (int32_t module = 0; module < kModulesPerKind; ++module) {
      if (!modules.IsAvailable(static_cast<ModuleKind>(kind), module)) continue;
      auto lane = std::make_unique<Lane>();
      // The reference outlives the move into the table, since the Lane itself stays put on the
      // heap.
      Lane& served = *lane;
      lane->Thread = std::thread([&served] { Serve(served); });
      lanes_[kind][static_cast<size_t>(module)] = std::move(lane);
    }
  }
}

ModuleQueues::~ModuleQueues() {
  Close();
}

bool ModuleQueues::Submit(ModuleKind kind, int32_t module, Task& task) {
  const auto row = static_cast<size_t>(kind);
  if (row >= kModuleKindCount || module < 0 || module >= kModulesPerKind) return false;
  Lane* lane = lanes_[row][static_cast<size_t>(module)].get();
  if (lane == nullptr) return false;
  {
    std::lock_guard lock(lane->Mutex);
    if (lane->Closed) return false;
    lane->Tasks.push_back(std::move(task));
  }
  lane->Wake.notify_one();
  return true;
}

void ModuleQueues::Serve(Lane& lane) {
  std::unique_lock lock(lane.Mutex);
  for (;;) {
    lane.Wake.wait(lock, [&] { return lane.Closed || !lane.Tasks.empty(); });
    // Closing wins over waiting tasks, which Close takes out and answers itself.
    if (lane.Closed) break;
    Task task = std::move(lane.Tasks.front());
    lane.Tasks.pop_front();
    lock.unlock();
    task(true);
    lock.lock();
  }
}

void ModuleQueues::Close() {
  std::lock_guard closing(closing_);
  for (auto& row : lanes_) {
    for (auto& lane : row) {
      if (!lane) continue;
      std::deque<Task> left;
      {
        std::lock_guard lock(lane->Mutex);
        lane->Closed = true;
        left.swap(lane->Tasks);
      }
      lane->Wake.notify_all();
      if (lane->Thread.joinable()) lane->Thread.join();
      // Runs after the join, so the module's last served task has finished before the rest are
      // answered.
      for (Task& task : left) task(false);
    }
  }
}

size_t ModuleQueues::ThreadCount() const {
  size_t count = 0;
  for (const auto& row : lanes_) {
    for (const auto& lane : row) count += lane ? 1 : 0;
  }
  return count;
}

}  // namespace rackfs
