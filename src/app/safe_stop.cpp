#include "app/safe_stop.h"

#include <exception>
#include <mutex>
#include <string>
#include <thread>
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
  bool succeeded = true;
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
  stop.succeeded = true;
}

void SetOutputsSafeOnStop() {
  SafeStop& stop = TheSafeStop();
  std::lock_guard lock(stop.mutex);
  if (stop.modules == nullptr || stop.done) return;
  stop.done = true;
  try {
    if (stop.endWrites) stop.endWrites();
  } catch (const std::exception& e) {
    Console::Err(std::string("Could not end the writes before the safe state: ") + e.what());
  }
  // A module that fails is tried again for a while, as the watchdog tries
  // again: a disturbed bus often answers the next time.
  std::vector<OutputModule> pending = AnsweringOutputModules(*stop.modules);
  std::vector<std::string> errors;
  const auto giveUp = std::chrono::steady_clock::now() + kSafeStopRetryFor;
  for (;;) {
    errors = TrySetSafeStates(*stop.modules, stop.safe, pending);
    std::vector<OutputModule> failed;
    std::vector<std::string> failures;
    for (size_t i = 0; i < pending.size(); ++i) {
      if (errors[i].empty()) continue;
      failed.push_back(pending[i]);
      failures.push_back(errors[i]);
    }
    pending = std::move(failed);
    errors = std::move(failures);
    if (pending.empty() || std::chrono::steady_clock::now() >= giveUp) break;
    std::this_thread::sleep_for(kSafeStopRetryEvery);
  }
  for (size_t i = 0; i < pending.size(); ++i) {
    Console::Err("Could not set " + OutputModuleName(pending[i]) +
                 " to its safe state on stopping: " + errors[i]);
  }
  stop.succeeded = pending.empty();
  if (stop.succeeded) Console::Out("Outputs set to their safe state.");
}

bool SafeStopSucceeded() {
  SafeStop& stop = TheSafeStop();
  std::lock_guard lock(stop.mutex);
  return stop.succeeded;
}

void DisarmSafeStop() {
  SafeStop& stop = TheSafeStop();
  std::lock_guard lock(stop.mutex);
  // The null pointer makes a later stop call return at once.
  stop.modules = nullptr;
  stop.endWrites = nullptr;
}

}  // namespace rackfs
