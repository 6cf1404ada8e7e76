#include "fs/change_watch.h"

#include <algorithm>
#include <array>

#include "fs/digital_content.h"

namespace rackfs {

namespace {

// Wakes the file's waiter if its content now differs from what it last saw.
void WakeIfChanged(OpenFile& file, const SeenContent& current) {
  std::lock_guard lock(file.Mutex);
  if (file.Waiter && file.LastSeen && *file.LastSeen != current) file.Waiter.Notify();
}

}  // namespace

ChangeWatch::ChangeWatch(ModuleTables& modules)
    : modules_(modules), sampler_(kSamplingPeriod, [this] { return SampleInputs(); }) {}

void ChangeWatch::Watch(OpenFile& file, const ResolvedPath& node) {
  bool input = false;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    const bool known = std::any_of(entries_.begin(), entries_.end(),
                                   [&](const Entry& entry) { return entry.File == &file; });
    if (known) return;
    entries_.push_back(Entry{&file, node});
    file.Watched.store(true);
    input = node.Domain == ModuleKind::DigitalInput;
  }
  if (input) sampler_.Resume();
}

void ChangeWatch::Forget(uint64_t handle) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& entry) {
    return OpenFileRegistry::HandleOf(*entry.File) == handle;
  });
}

void ChangeWatch::WakeModule(ModuleKind domain, int32_t module) {
  std::lock_guard lock(mutex_);
  for (const Entry& entry : entries_) {
    if (entry.Node.Domain != domain || entry.Node.Module != module) continue;
    // The poll that follows compares the file's own content.
    std::lock_guard fileLock(entry.File->Mutex);
    entry.File->Waiter.Notify();
  }
}

void ChangeWatch::Stop() {
  sampler_.Stop();
  std::lock_guard lock(mutex_);
  stopped_ = true;
  entries_.clear();
}

bool ChangeWatch::SampleInputs() {
  const std::array<bool, kModulesPerKind> wanted = WatchedInputModules();
  if (std::none_of(wanted.begin(), wanted.end(), [](bool w) { return w; })) return false;

  for (int32_t module = 0; module < kModulesPerKind; ++module) {
    if (!wanted[static_cast<size_t>(module)]) continue;
    // The bus transaction runs without the watch's lock: polls, releases and
    // writes need not wait for it.
    const ModuleObservation observation = ObserveModule(modules_, ModuleKind::DigitalInput, module);
    std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_) {
      if (entry.Node.Domain == ModuleKind::DigitalInput && entry.Node.Module == module) {
        WakeIfChanged(*entry.File, ContentFor(entry.Node, observation));
      }
    }
  }
  return true;
}

size_t ChangeWatch::SampledModuleCount() {
  const std::array<bool, kModulesPerKind> sampled = WatchedInputModules();
  return static_cast<size_t>(std::count(sampled.begin(), sampled.end(), true));
}

std::array<bool, kModulesPerKind> ChangeWatch::WatchedInputModules() {
  std::array<bool, kModulesPerKind> watched{};
  std::lock_guard lock(mutex_);
  for (const Entry& entry : entries_) {
    if (entry.Node.Domain == ModuleKind::DigitalInput) {
      watched[static_cast<size_t>(entry.Node.Module)] = true;
    }
  }
  return watched;
}

}  // namespace rackfs
