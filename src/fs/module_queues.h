#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
// A module that is idle (nothing queued, nothing in progress) and whose
// last request was quick is served by the thread that brings the request,
// at once: the hand-over would cost more than the transfer. That thread
// then waits for one quick transfer at most; a module whose requests take
// long goes through its queue until one is quick again.
//
// Bounds: one thread per module present (at most 32), started with the
// stop signals blocked. A queued request costs one slot of its module's
// ring (which grows to the most ever queued at once, and is reused); the
// kernel has at most one request in flight per blocked caller thread (and
// a few background ones), so the queues never hold more than the clients'
// threads.
class ModuleQueues {
 public:
  // Called once: on the module's thread with serve = true, or with serve =
  // false when it cannot be served (the queues closed before it ran, or the
  // module has none; the session is ending): it then answers without
  // touching the module.
  using Task = std::function<void(bool serve)>;

  // A request that took longer than this makes its module's next ones go
  // through the queue. Far above a transfer that was merely preempted on a
  // busy machine, far below a module that stretches its transfers or
  // converts for tens of milliseconds.
  static constexpr std::chrono::milliseconds kQuick{20};

  explicit ModuleQueues(const ModuleTables& modules);
  ~ModuleQueues();
  ModuleQueues(const ModuleQueues&) = delete;
  ModuleQueues& operator=(const ModuleQueues&) = delete;

  // Queues the task behind the module's earlier ones: true. For a module
  // that has no queue, or once the queues are closed, the task is called
  // at once with serve = false: false.
  bool Submit(ModuleKind kind, int32_t module, Task task);

  // Runs `serve()` on the calling thread at once when the module is idle
  // and was quick, with the module held for it as its queue's thread holds
  // it: true. False, without running it, otherwise.
  template <typename Serve>
  bool TryServeHere(ModuleKind kind, int32_t module, Serve&& serve) {
    Lane* lane = TryClaim(kind, module);
    if (lane == nullptr) return false;
    const Claimed claimed(*lane);
    serve();
    return true;
  }

  // Lets the task in progress on each module finish, calls every task still
  // waiting with serve = false and ends the threads. Idempotent, and safe to
  // call from several threads at once (a stop signal's and the session's):
  // each call returns once the queues are closed.
  void Close();

  size_t ThreadCount() const;

 private:
  using Clock = std::chrono::steady_clock;

  struct Lane {
    std::mutex Mutex;
    std::condition_variable Wake;
    // A ring of queued tasks, oldest at Head.
    std::vector<Task> Ring;
    size_t Head = 0;
    size_t Count = 0;
    bool Busy = false;  // a request of the module is in progress
    bool Slow = false;  // the last one took longer than kQuick
    bool Closed = false;
    std::thread Thread;

    void Push(Task task);
    Task Pop();
  };

  // Ends a request served where it arrived.
  class Claimed {
   public:
    explicit Claimed(Lane& lane) : lane_(lane), start_(Clock::now()) {}
    ~Claimed();
    Claimed(const Claimed&) = delete;
    Claimed& operator=(const Claimed&) = delete;

   private:
    Lane& lane_;
    Clock::time_point start_;
  };

  Lane* LaneOf(ModuleKind kind, int32_t module) const;
  Lane* TryClaim(ModuleKind kind, int32_t module);
  static void Serve(Lane& lane);

  std::mutex closing_;  // held for the whole of Close
  std::array<std::array<std::unique_ptr<Lane>, kModulesPerKind>, kModuleKindCount> lanes_;
};

}  // namespace rackfs
