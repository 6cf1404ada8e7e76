/*
 * Keeps one process-wide record of what a stop has to set safe. ArmSafeStop fills it, the first
 * SetOutputsSafeOnStop after that acts on it, and DisarmSafeStop empties it. All three hold the
 * same mutex throughout, so none sees another's work half done.
 */
#include "app/safe_stop.h"

#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/console.h"
#include "common/no_destructor.h"

namespace rackfs {

namespace {

struct SafeStop {
  // Held for the whole of the setting: a second stop path waits for it.
  std::mutex mutex;
  ModuleTables* modules = nullptr;
  SafeState safe;
  std::function<void()> endWrites;
  bool done = false;
};

// Never destroyed: the exit handler may reach it while the process ends.
SafeStop& TheSafeStop() {
  static NoDestructor<SafeStop> stop;
  return stop.Get();
}

}  // namespace

void ArmSafeStop(ModuleTables& modules, const SafeState& safe, std::function<void()> endWrites) {
  SafeStop& stop = TheSafeStop();
  std::lock_guard lock(stop.mutex);
  stop.modules = &modules;
  stop.safe = safe;
  stop.endWrites = std::move(endWrites);
  stop.done = false;
}

void SetOutputsSafeOnStop() {
  SafeStop& stop = TheSafeStop();
  std::lock_guard lock(stop.mutex);
  if (stop.modules == nullptr || stop.done) return;
  // Set before the work, so a failure below is reported but not tried again until ArmSafeStop
  // resets it.
  stop.done = true;
  try {
    // Runs with the mutex held, so it must not call back into these functions. If it throws a
    // std::exception, the outputs are still set below.
    if (stop.endWrites) stop.endWrites();
  } catch (const std::exception& e) {
    Console::Err(std::string("Could not end the writes before the safe state: ") + e.what());
  }
  bool allSet = true;
  const std::vector<OutputModule> answering = AnsweringOutputModules(*stop.modules);
  const std::vector<std::string> errors = TrySetSafeStates(*stop.modules, stop.safe, answering);
  for (size_t i = 0; i < answering.size(); ++i) {
    // The errors run parallel to the modules: an empty string at i means module i was set.
    if (!errors[i].empty()) {
      allSet = false;
      Console::Err("Could not set " + OutputModuleName(answering[i]) +
                   " to its safe state on stopping: " + errors[i]);
    }
  }
  if (allSet) Console::Out("Outputs set to their safe state.");
}

void DisarmSafeStop() {
  SafeStop& stop = TheSafeStop();
  std::lock_guard lock(stop.mutex);
  // The null pointer makes a later stop call return at once.
  stop.modules = nullptr;
  stop.endWrites = nullptr;
}

}  // namespace rackfs
