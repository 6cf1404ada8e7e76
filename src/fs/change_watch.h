#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "fs/module_sampling.h"
#include "fs/open_files.h"
#include "fs/path_resolution.h"
#include "modules/module_tables.h"

namespace rackfs {

class RackInputs;

// The open digital files that someone waits on with poll, and the wake-ups
// they get. A file is watched from its first waiting poll until its
// release (the kernel never says that a waiter gave up). Digital inputs
// change outside the daemon, so while a file of an input module is watched
// that module is sampled (ModuleSampling, on the module's own pace); outputs
// change only through writes, which wake their module's waiters instead. A
// waiter is woken when its file's content, as any look at the module shows
// it, differs from what that open file last saw, and the poll that follows
// tells it so.
//
// Every module has a lock of its own here; none is held across a bus
// transfer, and a file's lock is taken only for moments.
class ChangeWatch {
 public:
  static constexpr std::chrono::milliseconds kSamplingPeriod = ModuleSampling::kSamplingPeriod;

  explicit ChangeWatch(ModuleTables& modules);
  ~ChangeWatch();
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // Adds the open file (once; later calls change nothing). The caller must
  // not hold the file's lock.
  void Watch(OpenFile& file, const TreeNode& node);
  // Before the file's record goes: no wake-up reaches it afterwards.
  void Forget(uint64_t handle);
  // After a successful write to a digital output module: its waiters look
  // again.
  void WakeModule(ModuleKind domain, int32_t module);
  // The session's end: stops the sampling and forgets every file.
  void Stop();

  // The looks at the modules and their sampling.
  ModuleSampling& Sampling() { return sampling_; }

  // What the channel table and --events ask of the digital modules (null:
  // nothing, every file shows each look as it is). Every look reaches it
  // before the waiters compare their contents, so they follow the levels it
  // gives (debounced where the table says so). Set before the session.
  void SetInputs(RackInputs* inputs) { inputs_.store(inputs); }
  RackInputs* Inputs() const { return inputs_.load(); }
  // The look as the module's files show it.
  ModuleSample Shown(ModuleKind kind, int32_t module, const ModuleSample& sample) const;

  // One sample of every module with watched input files, on the caller's
  // thread; false when there are none. For tests.
  bool SampleInputs() { return sampling_.SampleAll(); }
  // The modules sampled now, for tests and figures.
  size_t SampledModuleCount() { return sampling_.SampledModuleCount(); }

 private:
  struct Entry {
    OpenFile* File;
    TreeNode Node;
    ModuleSampling::Lease Sampled;  // held for a file of an input module
  };
  struct ModuleFiles {
    std::mutex Mutex;
    std::vector<Entry> Entries;
    ModuleSampling::Subscription Looks;
  };

  ModuleFiles& FilesOf(ModuleKind kind, int32_t module);
  // Wakes the waiters whose content the look shows changed.
  void OnLook(ModuleKind kind, int32_t module, const ModuleSample& sample);

  ModuleSampling sampling_;  // first: the watched files' leases go before it
  std::array<std::array<ModuleFiles, kModulesPerKind>, kModuleKindCount> files_;
  std::atomic<bool> stopped_{false};
  std::atomic<RackInputs*> inputs_{nullptr};
};

}  // namespace rackfs
