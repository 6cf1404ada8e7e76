#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "fs/input_sampler.h"
#include "fs/open_files.h"
#include "fs/path_resolution.h"
#include "modules/module_tables.h"

namespace rackfs {

// The open digital files that someone waits on with poll, and the wake-ups
// they get. A file is watched from its first waiting poll until its
// release (the kernel never says that a waiter gave up). Digital inputs
// change outside the daemon, so while a file of an input module is watched
// that module is sampled every kSamplingPeriod; outputs change only through
// writes, which wake their module's waiters instead. A waiter is woken when
// its file's content differs from what that open file last saw, and the
// poll that follows tells it so.
class ChangeWatch {
 public:
  static constexpr std::chrono::milliseconds kSamplingPeriod{10};

  explicit ChangeWatch(ModuleTables& modules);
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // Adds the open file (once; later calls change nothing). The caller must
  // not hold the file's lock: the watch takes its own lock first, then the
  // file's.
  void Watch(OpenFile& file, const TreeNode& node);
  // Before the file's record goes: no wake-up reaches it afterwards.
  void Forget(uint64_t handle);
  // After a successful write to a digital output module: its waiters look
  // again.
  void WakeModule(ModuleKind domain, int32_t module);
  // The session's end: stops the sampling and forgets every file.
  void Stop();

  // One sampling round over the input modules with watched files; false
  // when there are none. The sampler's work, callable directly in tests.
  bool SampleInputs();

  // The input modules sampled now, for tests and figures.
  size_t SampledModuleCount();

 private:
  struct Entry {
    OpenFile* File;
    TreeNode Node;
  };

  // Per kind and index: the input modules with watched files.
  using ModuleSet = std::array<std::array<bool, kModulesPerKind>, kModuleKindCount>;

  // Which input modules have watched files (takes the watch's lock).
  ModuleSet WatchedInputModules();

  ModuleTables& modules_;
  std::mutex mutex_;
  std::vector<Entry> entries_;
  bool stopped_ = false;
  InputSampler sampler_;  // last: its thread ends before the rest goes
};

}  // namespace rackfs
