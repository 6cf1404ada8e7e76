#include "app/safe_stop.h"

#include <mutex>

#include "common/console.h"
#include "common/no_destructor.h"

namespace rackfs {

namespace {

struct SafeStop {
  // Held for the whole of the setting: a second stop path waits for it.
  std::mutex mutex;
  ModuleTables* modules = nullptr;
  SafeState safe;
  bool done = false;
};

// Never destroyed: the exit handler may reach it while the process ends.
SafeStop& TheSafeStop() {
  static NoDestructor<SafeStop> stop;
  return stop.Get();
}

}  // namespace

void ArmSafeStop(ModuleTables& modules, const SafeState& safe) {
  SafeStop& stop = TheSafeStop();
  std::lock_guard lock(stop.mutex);
  stop.modules = &modules;
  stop.safe = safe;
  stop.done = false;
}

void SetOutputsSafeOnStop() {
  SafeStop& stop = TheSafeStop();
  std::lock_guard lock(stop.mutex);
  if (stop.modules == nullptr || stop.done) return;
  stop.done = true;
  bool allSet = true;
  for (const OutputModule& module : AnsweringOutputModules(*stop.modules)) {
    if (const std::string error = TrySetSafeState(*stop.modules, stop.safe, module);
        !error.empty()) {
      allSet = false;
      Console::Err("Could not set " + OutputModuleName(module) +
                   " to its safe state on stopping: " + error);
    }
  }
  if (allSet) Console::Out("Outputs set to their safe state.");
}

void DisarmSafeStop() {
  SafeStop& stop = TheSafeStop();
  std::lock_guard lock(stop.mutex);
  stop.modules = nullptr;
}

}  // namespace rackfs
