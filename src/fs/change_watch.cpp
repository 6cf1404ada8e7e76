#include "fs/change_watch.h"

#include <algorithm>
#include <utility>

#include "fs/digital_content.h"
#include "fs/rack_inputs.h"

namespace rackfs {

namespace {

// Inputs change outside the daemon: only sampling sees it.
bool IsSampled(ModuleKind kind) {
  return KindInfo(kind).Direction == ModuleDirection::Input;
}

// Wakes the file's waiter if its content now differs from what it last saw.
void WakeIfChanged(OpenFile& file, const SeenContent& current) {
  std::lock_guard lock(file.Mutex);
  // A file with no recorded content has nothing to compare with and is not woken.
  if (file.Waiter && file.LastSeen && *file.LastSeen != current) file.Waiter.Notify();
}

}  // namespace

ChangeWatch::ChangeWatch(ModuleTables& modules) : sampling_(modules) {
  for (const ModuleKindInfo& kind : kModuleKinds) {
    if (kind.Files != FileSet::Digital) continue;
    for (int32_t module = 0; module < kModulesPerKind; ++module) {
      if (!modules.IsAvailable(kind.Kind, module)) continue;
      FilesOf(kind.Kind, module).Looks = sampling_.Listen(
          kind.Kind, module, [this, kind = kind.Kind, module](const ModuleSample& sample) {
            OnLook(kind, module, sample);
          });
    }
  }
}

ChangeWatch::~ChangeWatch() {
  Stop();
}

ChangeWatch::ModuleFiles& ChangeWatch::FilesOf(ModuleKind kind, int32_t module) {
  return files_[static_cast<size_t>(kind)][static_cast<size_t>(module)];
}

void ChangeWatch::Watch(OpenFile& file, const TreeNode& node) {
  // One thread adds the file; a file is only ever watched on its one node.
  bool unclaimed = false;
  if (stopped_.load() || !file.WatchClaimed.compare_exchange_strong(unclaimed, true)) return;
  file.WatchedKind = node.KindOfModule;
  file.WatchedModule = node.Module;
  file.Watched.store(true);
  // The lease is taken outside the module's lock here, as looks reach that
  // lock from under the sampling's.
  ModuleSampling::Lease sampled;
  if (IsSampled(node.KindOfModule)) sampled = sampling_.KeepSampled(node.KindOfModule, node.Module);
  ModuleFiles& files = FilesOf(node.KindOfModule, node.Module);
  std::lock_guard lock(files.Mutex);
  if (stopped_.load()) return;
  files.Entries.push_back(Entry{&file, node, std::move(sampled)});
}

void ChangeWatch::Forget(uint64_t handle) {
  OpenFile* file = OpenFileRegistry::FromHandle(handle);
  if (file == nullptr || !file->Watched.load()) return;
  ModuleSampling::Lease sampled;  // let go outside the module's lock
  ModuleFiles& files = FilesOf(file->WatchedKind, file->WatchedModule);
  std::lock_guard lock(files.Mutex);
  auto it = std::find_if(files.Entries.begin(), files.Entries.end(),
                         [&](const Entry& entry) { return entry.File == file; });
  if (it == files.Entries.end()) return;
  sampled = std::move(it->Sampled);
  *it = std::move(files.Entries.back());
  files.Entries.pop_back();
}

void ChangeWatch::WakeModule(ModuleKind domain, int32_t module) {
  sampling_.NoteWritten(domain, module);
  ModuleFiles& files = FilesOf(domain, module);
  std::lock_guard lock(files.Mutex);
  for (const Entry& entry : files.Entries) {
    // The poll that follows compares the file's own content.
    std::lock_guard fileLock(entry.File->Mutex);
    entry.File->Waiter.Notify();
  }
}

void ChangeWatch::Stop() {
  stopped_.store(true);
  sampling_.Stop();
  for (auto& row : files_) {
    for (ModuleFiles& files : row) {
      std::vector<Entry> gone;
      {
        std::lock_guard lock(files.Mutex);
        gone.swap(files.Entries);
      }
    }
  }
}

ModuleSample ChangeWatch::Shown(ModuleKind kind, int32_t module, const ModuleSample& sample) const {
  RackInputs* inputs = inputs_.load();
  ModuleLevels* levels = inputs != nullptr ? inputs->Levels(kind, module) : nullptr;
  if (levels == nullptr || !sample.Ok) return sample;
  ModuleSample shown = sample;
  shown.Word = levels->Reported(sample.Word);
  return shown;
}

void ChangeWatch::OnLook(ModuleKind kind, int32_t module, const ModuleSample& sample) {
  // The levels, counts and streams first: the waiters compare what they show.
  RackInputs* inputs = inputs_.load();
  const ModuleSample shown = inputs != nullptr ? inputs->Feed(kind, module, sample) : sample;
  ModuleFiles& files = FilesOf(kind, module);
  std::lock_guard lock(files.Mutex);
  for (const Entry& entry : files.Entries)
    WakeIfChanged(*entry.File, ContentFor(entry.Node, shown));
}

}  // namespace rackfs
