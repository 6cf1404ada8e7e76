/*
 * Runs each module's tasks one at a time, on the module's own thread or, through a claim, on the
 * caller's. The Busy flag is the token: it is set and cleared under the lane's mutex, while the
 * work itself runs with the mutex released. Whoever finishes also records whether the work was
 * slow, which decides if the next claim succeeds. The lane table is filled by the constructor and
 * not changed afterwards, so lookups take no lock.
 */
#include "fs/module_queues.h"

#include <utility>

#include "common/signal_mask.h"

namespace rackfs {

// Push and Pop need the lane's mutex held. If growing throws, the ring is unchanged and the task
// is not queued.
void ModuleQueues::Lane::Push(Task task) {
  if (Count == Ring.size()) {
    std::vector<Task> larger(Ring.empty() ? 16 : Ring.size() * 2);
    // Unrolls the ring, oldest first: with 16 slots and Head 5, slot 5 moves to 0 and slot 4 to
    // 15.
    for (size_t i = 0; i < Count; ++i) larger[i] = std::move(Ring[(Head + i) % Ring.size()]);
    Ring.swap(larger);
    Head = 0;
  }
  Ring[(Head + Count) % Ring.size()] = std::move(task);
  ++Count;
}

ModuleQueues::Task ModuleQueues::Lane::Pop() {
  Task task = std::move(Ring[Head]);
  // A moved-from function has an unspecified state; clearing it makes sure the slot holds no
  // captures.
  Ring[Head] = nullptr;
  Head = (Head + 1) % Ring.size();
  --Count;
  return task;
}

ModuleQueues::ModuleQueues(const ModuleTables& modules) {
  const ScopedSignalBlock stopSignals = BlockStopSignalsForNewThreads();
  for (size_t kind = 0; kind < kModuleKindCount; ++kind) {
    for (int32_t module = 0; module < kModulesPerKind; ++module) {
      if (!modules.IsAvailable(static_cast<ModuleKind>(kind), module)) continue;
      auto lane = std::make_unique<Lane>();
      Lane& served = *lane;
      lane->Thread = std::thread([&served] { Serve(served); });
      lanes_[kind][static_cast<size_t>(module)] = std::move(lane);
    }
  }
}

ModuleQueues::~ModuleQueues() {
  Close();
}

ModuleQueues::Lane* ModuleQueues::LaneOf(ModuleKind kind, int32_t module) const {
  const auto row = static_cast<size_t>(kind);
  if (row >= kModuleKindCount || module < 0 || module >= kModulesPerKind) return nullptr;
  return lanes_[row][static_cast<size_t>(module)].get();
}

bool ModuleQueues::Submit(ModuleKind kind, int32_t module, Task task) {
  Lane* lane = LaneOf(kind, module);
  if (lane != nullptr) {
    std::unique_lock lock(lane->Mutex);
    if (!lane->Closed) {
      lane->Push(std::move(task));
      // A busy lane needs no wake: whoever finishes looks at the queue again.
      const bool idle = !lane->Busy;
      lock.unlock();
      if (idle) lane->Wake.notify_all();
      return true;
    }
  }
  task(false);
  return false;
}

ModuleQueues::Lane* ModuleQueues::TryClaim(ModuleKind kind, int32_t module) {
  Lane* lane = LaneOf(kind, module);
  if (lane == nullptr) return nullptr;
  std::lock_guard lock(lane->Mutex);
  // A queued task its thread has not picked up yet also refuses the claim, which keeps the order
  // of arrival.
  if (lane->Closed || lane->Busy || lane->Slow || lane->Count != 0) return nullptr;
  lane->Busy = true;
  return lane;
}

ModuleQueues::Claimed::~Claimed() {
  // Exactly kQuick still counts as quick. Once slow, only a quick task on the queue's thread
  // clears the flag, since claims are refused until then.
  const bool slow = Clock::now() - start_ > kQuick;
  bool waited = false;
  {
    std::lock_guard lock(lane_.Mutex);
    lane_.Busy = false;
    lane_.Slow = slow;
    waited = lane_.Count != 0 || lane_.Closed;
  }
  // Only when someone waits for the module: the queue's thread (for what
  // came meanwhile) or a closing call. Woken for nothing, the queue's
  // thread would cost two context switches a request.
  if (waited) lane_.Wake.notify_all();
}

void ModuleQueues::Serve(Lane& lane) {
  std::unique_lock lock(lane.Mutex);
  for (;;) {
    lane.Wake.wait(lock, [&] { return lane.Closed || (lane.Count != 0 && !lane.Busy); });
    // Closing wins over queued tasks; Close collects those itself.
    if (lane.Closed) break;
    Task task = lane.Pop();
    lane.Busy = true;
    lock.unlock();
    const Clock::time_point start = Clock::now();
    task(true);
    const bool slow = Clock::now() - start > kQuick;
    // Destroys the captures before the lock is taken again.
    task = nullptr;
    lock.lock();
    // No wake is needed: this thread checks the queue next, and Close joins it before waiting for
    // Busy.
    lane.Busy = false;
    lane.Slow = slow;
  }
}

void ModuleQueues::Close() {
  std::lock_guard closing(closing_);
  for (auto& row : lanes_) {
    for (auto& lane : row) {
      if (!lane) continue;
      std::vector<Task> left;
      {
        std::unique_lock lock(lane->Mutex);
        lane->Closed = true;
        lane->Wake.notify_all();
        // The thread needs this mutex to leave its wait, so joining with it held would deadlock.
        lock.unlock();
        if (lane->Thread.joinable()) lane->Thread.join();
        lock.lock();
        // A request served where it arrived finishes too.
        lane->Wake.wait(lock, [&] { return !lane->Busy; });
        while (lane->Count != 0) left.push_back(lane->Pop());
      }
      // Called without the lane's mutex, after its thread has ended.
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
