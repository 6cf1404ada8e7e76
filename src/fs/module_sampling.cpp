/*
 * Reads the state words of digital modules, keeps the latest result for each module and passes
 * every result to that module's listeners. The schedule calls LaunchSample, which runs
 * SampleAndReport directly or through the submitted queue; Look then reads the module, and Publish
 * stores and hands out the result. Counted leases switch a module's sampling on and off. Each
 * record has its own mutex, which Look does not hold during the read, so a slow transfer does not
 * block TryLatest. Leases and subscriptions keep a plain pointer to this object and must end
 * before it does.
 */
#include "fs/module_sampling.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "fs/module_lookup.h"

namespace rackfs {

namespace {

using SteadyClock = std::chrono::steady_clock;

}  // namespace

ModuleSampling::ModuleSampling(ModuleTables& modules)
    : modules_(modules), schedule_(kSamplingPeriod, [this](ModuleKind kind, int32_t module) {
        return LaunchSample(kind, module);
      }) {}

ModuleSampling::~ModuleSampling() {
  Stop();
}

ModuleSampling::Record& ModuleSampling::RecordOf(ModuleKind kind, int32_t module) {
  // Neither index is checked: module must lie in 0 to kModulesPerKind - 1, and a negative one
  // would become a huge index.
  return records_[static_cast<size_t>(kind)][static_cast<size_t>(module)];
}

ModuleSampling::Lease ModuleSampling::KeepSampled(ModuleKind kind, int32_t module) {
  Record& record = RecordOf(kind, module);
  std::lock_guard lock(record.Mutex);
  if (record.Leases++ == 0) {
    record.SampledSince = SteadyClock::now();
    // Called under the record's mutex, as in Release, so that a first lease racing with a last
    // release cannot leave the schedule at odds with the count.
    schedule_.SetSampled(kind, module, true);
  }
  return Lease(this, kind, module);
}

void ModuleSampling::Release(ModuleKind kind, int32_t module) {
  Record& record = RecordOf(kind, module);
  std::lock_guard lock(record.Mutex);
  if (--record.Leases == 0) schedule_.SetSampled(kind, module, false);
}

ModuleSampling::Subscription ModuleSampling::Listen(ModuleKind kind, int32_t module,
                                                    Listener listener) {
  Record& record = RecordOf(kind, module);
  std::lock_guard lock(record.Mutex);
  // Ids are not reused within a record, so ending an old subscription cannot remove a newer
  // listener.
  const uint64_t id = record.NextListener++;
  record.Listeners.emplace_back(id, std::move(listener));
  return Subscription(this, kind, module, id);
}

void ModuleSampling::Unlisten(ModuleKind kind, int32_t module, uint64_t id) {
  Record& record = RecordOf(kind, module);
  std::lock_guard lock(record.Mutex);
  // Publish calls the listeners under this same mutex, so once this returns the listener is
  // neither running nor called again.
  std::erase_if(record.Listeners, [id](const auto& listener) { return listener.first == id; });
}

ModuleSample ModuleSampling::Look(ModuleKind kind, int32_t module) {
  // Taken before the read, so the measured time includes any wait for the bus.
  const SteadyClock::time_point started = SteadyClock::now();
  bool ok = false;
  uint16_t word = 0;
  try {
    word = ModuleAt<DigitalModule>(modules_, kind, module).ReadState();
    ok = true;
  } catch (const std::exception&) {
    word = 0;
  }
  return Publish(kind, module, ok, word, started);
}

ModuleSample ModuleSampling::Publish(ModuleKind kind, int32_t module, bool ok, uint16_t word,
                                     SteadyClock::time_point started) {
  const ModuleSample sample{SteadyClock::now(), std::chrono::system_clock::now(), ok,
                            ok ? word : uint16_t{0}};
  Record& record = RecordOf(kind, module);
  std::lock_guard lock(record.Mutex);
  record.Latest = sample;
  record.LastStart = started;
  record.LastEnd = sample.Steady;
  // A ring of three durations: looks 0, 1, 2 and 3 go to slots 0, 1, 2 and 0.
  record.Took[record.NextTook++ % record.Took.size()] = sample.Steady - started;
  for (const auto& listener : record.Listeners) listener.second(sample);
  return sample;
}

bool ModuleSampling::TryLatest(ModuleKind kind, int32_t module, ModuleSample& sample) {
  Record& record = RecordOf(kind, module);
  std::lock_guard lock(record.Mutex);
  // A look that ended at 5 ms is refused if the first lease came at 8 ms, even though Latest still
  // holds it.
  if (record.Leases == 0 || !record.Latest || record.Latest->Steady < record.SampledSince) {
    return false;
  }
  sample = *record.Latest;
  return true;
}

void ModuleSampling::NoteWritten(ModuleKind kind, int32_t module) {
  Record& record = RecordOf(kind, module);
  std::lock_guard lock(record.Mutex);
  // The timing fields stay, so a write does not bring the next sample forward.
  record.Latest.reset();
}

void ModuleSampling::RunSamplesOn(Submit submit) {
  std::lock_guard lock(submitMutex_);
  submit_ = std::move(submit);
}

bool ModuleSampling::LaunchSample(ModuleKind kind, int32_t module) {
  std::unique_lock lock(submitMutex_);
  if (!submit_) {
    // Sampling without the lock keeps RunSamplesOn from waiting for a whole bus transfer.
    lock.unlock();
    SampleAndReport(kind, module);
    return true;
  }
  // The task captures this object, which must therefore outlive whatever is still queued.
  std::function<void(bool)> task = [this, kind, module](bool serve) {
    if (serve) {
      SampleAndReport(kind, module);
    } else {
      // The schedule is told even when nothing was read, with the next sample due one period from
      // now.
      schedule_.Done(kind, module, SteadyClock::now() + kSamplingPeriod);
    }
  };
  return submit_(kind, module, task);
}

SteadyClock::time_point ModuleSampling::NextStart(ModuleKind kind, int32_t module) {
  Record& record = RecordOf(kind, module);
  std::lock_guard lock(record.Mutex);
  // Times of 2, 9 and 3 ms give 2 ms. Until three looks have been published, an unused slot makes
  // this zero.
  const SteadyClock::duration held = *std::min_element(record.Took.begin(), record.Took.end());
  return SamplingSchedule::NextStart(kSamplingPeriod, record.LastStart, record.LastEnd, held);
}

void ModuleSampling::SampleAndReport(ModuleKind kind, int32_t module) {
  // A read that looked at the module since this sample was due stands for
  // it: the module's bus time is paced by all of its looks, not only by the
  // samples, so a slowed module that is also read still leaves its bus room.
  if (SteadyClock::now() >= NextStart(kind, module)) Look(kind, module);
  // Computed again because Look has just moved LastStart and LastEnd; if the look was skipped,
  // this is the start still ahead.
  schedule_.Done(kind, module, NextStart(kind, module));
}

bool ModuleSampling::SampleAll() {
  bool any = false;
  for (size_t kind = 0; kind < kModuleKindCount; ++kind) {
    for (int32_t module = 0; module < kModulesPerKind; ++module) {
      const auto moduleKind = static_cast<ModuleKind>(kind);
      if (!schedule_.IsSampled(moduleKind, module)) continue;
      any = true;
      Look(moduleKind, module);
    }
  }
  return any;
}

size_t ModuleSampling::SampledModuleCount() {
  return schedule_.SampledCount();
}

void ModuleSampling::Stop() {
  schedule_.Stop();
}

ModuleSampling::Lease& ModuleSampling::Lease::operator=(Lease&& other) noexcept {
  // Without this test, assigning a lease to itself would release it.
  if (this != &other) {
    Reset();
    owner_ = std::exchange(other.owner_, nullptr);
    kind_ = other.kind_;
    module_ = other.module_;
  }
  return *this;
}

void ModuleSampling::Lease::Reset() {
  // The owner is cleared before the call, so a Reset followed by the destructor lowers the count
  // once.
  if (owner_ != nullptr) std::exchange(owner_, nullptr)->Release(kind_, module_);
}

ModuleSampling::Subscription& ModuleSampling::Subscription::operator=(
    Subscription&& other) noexcept {
  if (this != &other) {
    Reset();
    owner_ = std::exchange(other.owner_, nullptr);
    kind_ = other.kind_;
    module_ = other.module_;
    id_ = other.id_;
  }
  return *this;
}

void ModuleSampling::Subscription::Reset() {
  // Takes the record's mutex, so it waits for a Publish in progress and would deadlock if called
  // from the listener itself.
  if (owner_ != nullptr) std::exchange(owner_, nullptr)->Unlisten(kind_, module_, id_);
}

}  // namespace rackfs
