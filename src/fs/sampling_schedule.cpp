#include "fs/sampling_schedule.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/signal_mask.h"

namespace rackfs {

SamplingSchedule::SamplingSchedule(std::chrono::milliseconds period, Launch launch)
    : period_(period), launch_(std::move(launch)) {}

SamplingSchedule::~SamplingSchedule() {
  Stop();
}

SamplingSchedule::Pace& SamplingSchedule::PaceOf(ModuleKind kind, int32_t module) {
  return paces_[static_cast<size_t>(kind)][static_cast<size_t>(module)];
}

void SamplingSchedule::SetSampled(ModuleKind kind, int32_t module, bool sampled) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  Pace& pace = PaceOf(kind, module);
  if (pace.Sampled == sampled) return;
  pace.Sampled = sampled;
  if (!sampled) return;
  pace.Due = Clock::now();
  changed_ = true;
  if (!thread_.joinable()) {
    const ScopedSignalBlock blocked = BlockStopSignalsForNewThreads();
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  }
  wake_.notify_one();
}

bool SamplingSchedule::IsSampled(ModuleKind kind, int32_t module) {
  std::lock_guard lock(mutex_);
  return PaceOf(kind, module).Sampled;
}

size_t SamplingSchedule::SampledCount() {
  std::lock_guard lock(mutex_);
  size_t count = 0;
  for (const auto& row : paces_) {
    count += static_cast<size_t>(
        std::count_if(row.begin(), row.end(), [](const Pace& pace) { return pace.Sampled; }));
  }
  return count;
}

void SamplingSchedule::Done(ModuleKind kind, int32_t module, Clock::time_point next) {
  std::lock_guard lock(mutex_);
  Pace& pace = PaceOf(kind, module);
  pace.InFlight = false;
  pace.Due = next;
  changed_ = true;
  wake_.notify_one();
}

void SamplingSchedule::Stop() {
  std::jthread thread;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    thread = std::move(thread_);
  }
  // Requests the stop and joins outside the lock the thread waits on.
  thread = std::jthread();
}

SamplingSchedule::Clock::time_point SamplingSchedule::NextStart(std::chrono::milliseconds period,
                                                                Clock::time_point start,
                                                                Clock::time_point end,
                                                                Clock::duration held) {
  // A sample that overran its period is not made up with a burst, and a
  // module that holds its bus long leaves it as long to the others.
  return std::max(start + period, end + held);
}

void SamplingSchedule::Run(std::stop_token stop) {
  struct Slot {
    ModuleKind Kind;
    int32_t Module;
  };
  std::array<Slot, kModuleKindCount * kModulesPerKind> due{};
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> earliest;
    size_t count = 0;
    for (size_t kind = 0; kind < kModuleKindCount; ++kind) {
      for (size_t module = 0; module < kModulesPerKind; ++module) {
        Pace& pace = paces_[kind][module];
        if (!pace.Sampled || pace.InFlight) continue;
        if (pace.Due <= now) {
          pace.InFlight = true;
          due[count++] = Slot{static_cast<ModuleKind>(kind), static_cast<int32_t>(module)};
        } else if (!earliest || pace.Due < *earliest) {
          earliest = pace.Due;
        }
      }
    }
    if (count > 0) {
      lock.unlock();
      for (size_t i = 0; i < count; ++i) {
        if (launch_(due[i].Kind, due[i].Module)) continue;
        // Not started (the module's queue is closing): tried a period later.
        Done(due[i].Kind, due[i].Module, Clock::now() + period_);
      }
      lock.lock();
      continue;
    }
    // Woken by a change of the paces (a module sampled anew, a sample done)
    // or by the earliest due time.
    changed_ = false;
    if (earliest) {
      wake_.wait_until(lock, stop, *earliest, [this] { return changed_; });
    } else {
      wake_.wait(lock, stop, [this] { return changed_; });
    }
  }
}

}  // namespace rackfs
