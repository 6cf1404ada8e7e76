#include "fs/change_watch.h"

#include <algorithm>
#include <array>

#include "fs/digital_content.h"

namespace rackfs {

namespace {

// Inputs change outside the daemon: only sampling sees it.
bool IsSampled(ModuleKind kind) {
  return KindInfo(kind).Direction == ModuleDirection::Input;
}

// Wakes the file's waiter if its content now differs from what it last saw.
void WakeIfChanged(OpenFile& file, const SeenContent& current) {
  std::lock_guard lock(file.Mutex);
  if (file.Waiter && file.LastSeen && *file.LastSeen != current) file.Waiter.Notify();
}

}  // namespace

ChangeWatch::ChangeWatch(ModuleTables& modules)
    : modules_(modules), sampler_(kSamplingPeriod, [this] { return SampleInputs(); }) {}

void ChangeWatch::Watch(OpenFile& file, const TreeNode& node) {
  bool input = false;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    const bool known = std::any_of(entries_.begin(), entries_.end(),
                                   [&](const Entry& entry) { return entry.File == &file; });
    if (known) return;
    entries_.push_back(Entry{&file, node});
    file.Watched.store(true);
    input = IsSampled(node.KindOfModule);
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
    if (entry.Node.KindOfModule != domain || entry.Node.Module != module) continue;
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
  const ModuleSet wanted = WatchedInputModules();
  bool any = false;
  for (const ModuleKindInfo& kind : kModuleKinds) {
    for (int32_t module = 0; module < kModulesPerKind; ++module) {
      if (!wanted[static_cast<size_t>(kind.Kind)][static_cast<size_t>(module)]) continue;
      any = true;
      // The bus transaction runs without the watch's lock: polls, releases
      // and writes need not wait for it.
      const ModuleObservation observation = ObserveModule(modules_, kind.Kind, module);
      std::lock_guard lock(mutex_);
      for (const Entry& entry : entries_) {
        if (entry.Node.KindOfModule == kind.Kind && entry.Node.Module == module) {
          WakeIfChanged(*entry.File, ContentFor(entry.Node, observation));
        }
      }
    }
  }
  return any;
}

size_t ChangeWatch::SampledModuleCount() {
  size_t count = 0;
  for (const auto& modules : WatchedInputModules()) {
    count += static_cast<size_t>(std::count(modules.begin(), modules.end(), true));
  }
  return count;
}

ChangeWatch::ModuleSet ChangeWatch::WatchedInputModules() {
  ModuleSet watched{};
  std::lock_guard lock(mutex_);
  for (const Entry& entry : entries_) {
    if (IsSampled(entry.Node.KindOfModule)) {
      watched[static_cast<size_t>(entry.Node.KindOfModule)]
             [static_cast<size_t>(entry.Node.Module)] = true;
    }
  }
  return watched;
}

}  // namespace rackfs
