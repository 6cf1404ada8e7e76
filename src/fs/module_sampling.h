#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "fs/sampling_schedule.h"
#include "modules/module_tables.h"

namespace rackfs {

// One look at a digital module's state word: when it was taken (the end of
// its bus transfer, on both clocks) and what the module answered.
struct ModuleSample {
  std::chrono::steady_clock::time_point Steady;
  std::chrono::system_clock::time_point Wall;
  bool Ok = false;    // false: the module did not answer
  uint16_t Word = 0;  // when Ok: bit c is channel c
};

// The looks at every digital module, in order, and the sampling that keeps
// them coming. A look is a sample of this schedule, or any read or poll of
// the module's state files that went to the bus: each is handed to the
// module's listeners as it comes. A module is sampled every
// kSamplingPeriod (with the schedule's back-off) while anyone holds a lease
// on it. Samples run on the module's own queue once RunSamplesOn gave one,
// so they take their turn with the module's requests and never hold back
// another module.
class ModuleSampling {
 public:
  static constexpr std::chrono::milliseconds kSamplingPeriod{10};

  // Called with every look at the module, in the order taken, on the thread
  // that took it and under the module's own lock: it must be quick and must
  // not call back into this module's sampling.
  using Listener = std::function<void(const ModuleSample&)>;

  // While alive, the module is sampled (also an output module). Movable.
  class Lease;
  // While alive, the listener hears every look at the module. Movable.
  class Subscription;

  explicit ModuleSampling(ModuleTables& modules);
  ~ModuleSampling();
  ModuleSampling(const ModuleSampling&) = delete;
  ModuleSampling& operator=(const ModuleSampling&) = delete;

  Lease KeepSampled(ModuleKind kind, int32_t module);
  Subscription Listen(ModuleKind kind, int32_t module, Listener listener);

  // --- for the handlers and the session ---

  // One look at the module now, on the caller's thread (one bus transfer
  // under the driver's lock), handed to the listeners.
  ModuleSample Look(ModuleKind kind, int32_t module);
  // A look the caller took itself (a read whose transfer began at `started`
  // and just ended), stamped now and handed to the listeners. It also counts
  // as a sample for the module's pace.
  ModuleSample Publish(ModuleKind kind, int32_t module, bool ok, uint16_t word,
                       std::chrono::steady_clock::time_point started);
  // The latest look, when the module is sampled and that look was taken
  // since its sampling began and after the last write: the module's state
  // as its sampling knows it, with no bus transfer.
  bool TryLatest(ModuleKind kind, int32_t module, ModuleSample& sample);
  // A write changed the module: its earlier looks no longer tell its state.
  void NoteWritten(ModuleKind kind, int32_t module);

  // Where samples run: `submit` queues a task on the module's queue (false
  // when it cannot; the task is called with serve = false when the queue
  // closes first). Empty: on the schedule's own thread. Returns once no
  // earlier `submit` is being called.
  using Submit = std::function<bool(ModuleKind, int32_t, std::function<void(bool serve)>&)>;
  void RunSamplesOn(Submit submit);

  // One sample of every sampled module now, on the caller's thread; false
  // when none is sampled. For tests.
  bool SampleAll();
  size_t SampledModuleCount();
  // The session's end: no sample starts afterwards.
  void Stop();

 private:
  struct Record {
    std::mutex Mutex;
    int32_t Leases = 0;
    std::chrono::steady_clock::time_point SampledSince{};
    std::optional<ModuleSample> Latest;
    // The latest look's transfer, kept across writes, and how long the
    // latest few took: the module's pace. A look's time includes its wait
    // for a bus that a neighbour held; the shortest of a few is the
    // module's own.
    std::chrono::steady_clock::time_point LastStart{};
    std::chrono::steady_clock::time_point LastEnd{};
    std::array<std::chrono::steady_clock::duration, 3> Took{};
    size_t NextTook = 0;
    uint64_t NextListener = 0;
    std::vector<std::pair<uint64_t, Listener>> Listeners;
  };

  Record& RecordOf(ModuleKind kind, int32_t module);
  void Release(ModuleKind kind, int32_t module);
  void Unlisten(ModuleKind kind, int32_t module, uint64_t id);
  bool LaunchSample(ModuleKind kind, int32_t module);
  void SampleAndReport(ModuleKind kind, int32_t module);
  // When the module's next sample may start, after its latest look.
  std::chrono::steady_clock::time_point NextStart(ModuleKind kind, int32_t module);

  ModuleTables& modules_;
  std::array<std::array<Record, kModulesPerKind>, kModuleKindCount> records_;
  std::mutex submitMutex_;  // held while `submit_` is called or replaced
  Submit submit_;
  SamplingSchedule schedule_;  // last: its thread ends before the rest goes
};

class ModuleSampling::Lease {
 public:
  Lease() = default;
  Lease(Lease&& other) noexcept { *this = std::move(other); }
  Lease& operator=(Lease&& other) noexcept;
  ~Lease() { Reset(); }
  void Reset();

 private:
  friend class ModuleSampling;
  Lease(ModuleSampling* owner, ModuleKind kind, int32_t module)
      : owner_(owner), kind_(kind), module_(module) {}
  ModuleSampling* owner_ = nullptr;
  ModuleKind kind_{};
  int32_t module_ = 0;
};

class ModuleSampling::Subscription {
 public:
  Subscription() = default;
  Subscription(Subscription&& other) noexcept { *this = std::move(other); }
  Subscription& operator=(Subscription&& other) noexcept;
  ~Subscription() { Reset(); }
  void Reset();

 private:
  friend class ModuleSampling;
  Subscription(ModuleSampling* owner, ModuleKind kind, int32_t module, uint64_t id)
      : owner_(owner), kind_(kind), module_(module), id_(id) {}
  ModuleSampling* owner_ = nullptr;
  ModuleKind kind_{};
  int32_t module_ = 0;
  uint64_t id_ = 0;
};

}  // namespace rackfs
