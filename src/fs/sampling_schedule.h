#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "modules/module_kinds.h"

namespace rackfs {

// When each sampled module takes its next sample. Every module keeps a pace
// of its own: one sample every period, and after a sample from a module
// that holds its bus long (it stretches the clock), a pause as long as it
// holds the bus, so that such a module has its bus at most half the time
// and its neighbours on the bus get the rest. One thread keeps the times and
// only starts the samples (through `launch`); whoever carries a sample out
// reports with Done when the next one is due, and the module's next sample
// is not started before that. So a slow module delays only its own samples.
//
// The thread starts with the first module that wants sampling (with the
// stop signals blocked, which belong to the session's own threads) and
// sleeps without a timer while none does.
class SamplingSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  // Starts one sample of the module; false when it cannot be started now
  // (it is tried again a period later). Called on the schedule's thread,
  // never under its lock.
  using Launch = std::function<bool(ModuleKind kind, int32_t module)>;

  SamplingSchedule(std::chrono::milliseconds period, Launch launch);
  ~SamplingSchedule();
  SamplingSchedule(const SamplingSchedule&) = delete;
  SamplingSchedule& operator=(const SamplingSchedule&) = delete;

  // Starts or ends a module's sampling; its first sample is due at once.
  void SetSampled(ModuleKind kind, int32_t module, bool sampled);
  bool IsSampled(ModuleKind kind, int32_t module);
  size_t SampledCount();

  // A sample started by the launch ended (or was not carried out); the
  // module's next one is due at `next`.
  void Done(ModuleKind kind, int32_t module, Clock::time_point next);

  // Ends the thread once the launch in progress returns; idempotent. Done
  // may still be called afterwards.
  void Stop();

  // The earliest start of a module's next sample after a look at it from
  // start to end, for a module that holds its bus `held` for each look.
  static Clock::time_point NextStart(std::chrono::milliseconds period, Clock::time_point start,
                                     Clock::time_point end, Clock::duration held);

 private:
  struct Pace {
    bool Sampled = false;
    bool InFlight = false;
    Clock::time_point Due{};
  };

  void Run(std::stop_token stop);
  Pace& PaceOf(ModuleKind kind, int32_t module);

  const std::chrono::milliseconds period_;
  const Launch launch_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::array<std::array<Pace, kModulesPerKind>, kModuleKindCount> paces_{};
  bool changed_ = false;  // the paces changed since the thread last looked
  bool stopped_ = false;
  std::jthread thread_;
};

}  // namespace rackfs
