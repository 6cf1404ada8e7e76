#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "modules/module_tables.h"

namespace rackfs {

// One queue and one thread for every module present. The requests that must
// wait for a module (reads, writes and polls of its files: everything that
// takes the module's lock) wait in that module's queue, in the order they
// came, and are answered from its thread; the session's own threads hand
// them over and go back to serving everyone else. So a slow, slowed or
// failing module delays only its own callers, while the module's bus
// transactions stay one at a time as its driver's lock has them.
//
// Bounds: one thread per module present (at most 32), started with the
// stop signals blocked. A queued request costs one small record (plus the
// bytes of a write, which the kernel caps at its largest write); the kernel
// has at most one request in flight per blocked caller thread (and a few
// background ones), so the queues never hold more than the clients' threads.
class ModuleQueues {
 public:
  // Called once: on the module's thread with serve = true, or with serve =
  // false when the queues close before it ran (the session is ending; it
  // answers without touching the module).
  using Task = std::function<void(bool serve)>;

  explicit ModuleQueues(const ModuleTables& modules);
  ~ModuleQueues();
  ModuleQueues(const ModuleQueues&) = delete;
  ModuleQueues& operator=(const ModuleQueues&) = delete;

  // Queues the task behind the module's earlier ones. False, with the task
  // not taken, for a module that has no queue or once the queues are closed.
  bool Submit(ModuleKind kind, int32_t module, Task& task);

  // Lets the task in progress on each module finish, calls every task still
  // waiting with serve = false and ends the threads. Idempotent, and safe to
  // call from several threads at once (a stop signal's and the session's):
  // each call returns once the queues are closed.
  void Close();

  size_t ThreadCount() const;

 private:
  struct Lane {
    std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<Task> Tasks;
    bool Closed = false;
    std::thread Thread;
  };

  static void Serve(Lane& lane);

  std::mutex closing_;  // held for the whole of Close
  std::array<std::array<std::unique_ptr<Lane>, kModulesPerKind>, kModuleKindCount> lanes_;
};

}  // namespace rackfs
