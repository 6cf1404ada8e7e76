#include "safe_state_run.h"

#include <cerrno>
#include <exception>
#include <string>

#include "channels/channel_safe_state.h"
#include "channels/channel_table.h"
#include "common/console.h"
#include "modules/errors.h"
#include "modules/module_driver.h"
#include "modules/module_tables.h"
#include "modules/rack_buses.h"
#include "modules/safe_state.h"

namespace rackfs::safestate {

namespace {

// A position that gave no acknowledge is asked again this many times before
// it counts as empty: one disturbed transfer must not leave a module's
// outputs as a crash left them.
constexpr int kPositionTries = 3;

// No acknowledge at the address: nothing sits there.
bool IsEmptyPosition(const std::exception& error) {
  // An exception of another type, or a BusError with another errno, counts as an answer, so the
  // caller reports that position as a failure.
  const auto* bus = dynamic_cast<const BusError*>(&error);
  return bus != nullptr && (bus->Errno() == EREMOTEIO || bus->Errno() == ENXIO);
}

bool IsNamed(const ChannelTable& table, const OutputModule& module) {
  for (const ChannelEntry& entry : table.Entries) {
    if (entry.Kind == module.Kind && entry.Module == module.Index) return true;
  }
  return false;
}

}  // namespace

int RunSafeState(const SafeStateOptions& options) {
  SafeState safe;
  ChannelTable table;
  if (!options.Channels.empty()) {
    if (std::string error; !TryLoadChannelTable(options.Channels, table, error)) {
      Console::Err(error);
      return 1;
    }
    safe = SafeStateFromTable(table);
  }

  // The daemon's locks: while a daemon runs, the buses are its own.
  ModuleTables modules;
  try {
    modules.Buses =
        OpenRackBuses({options.AnalogBus, options.DigitalInputBus, options.DigitalOutputBus},
                      {true, false, true});
  } catch (const std::exception& e) {
    Console::Err(e.what());
    return 1;
  }
  bool allSet = true;
  bool anyAnswered = false;
  // In the daemon's order of discovery: by index, digital before analog.
  for (int32_t index = 0; index < kModulesPerKind; ++index) {
    for (const ModuleKindInfo& kind : kModuleKinds) {
      I2cBus* bus = modules.Buses[static_cast<size_t>(kind.Bus)].get();
      if (kind.Direction != ModuleDirection::Output || bus == nullptr) continue;
      modules.Drivers[static_cast<size_t>(kind.Kind)][static_cast<size_t>(index)] =
          CreateDriver(kind.Kind, *bus, static_cast<uint8_t>(index));
      const OutputModule module{kind.Kind, index};
      for (int attempt = 1;; ++attempt) {
        try {
          SetSafeState(modules, safe, module);
          anyAnswered = true;
          Console::Out("Set " + OutputModuleName(module) + " to its safe state.");
        } catch (const std::exception& e) {
          if (IsEmptyPosition(e) && attempt < kPositionTries) continue;
          if (IsEmptyPosition(e) && !IsNamed(table, module)) break;
          anyAnswered = anyAnswered || !IsEmptyPosition(e);
          allSet = false;
          Console::Err("Could not set " + OutputModuleName(module) +
                       " to its safe state: " + e.what());
        }
        break;
      }
    }
  }
  if (!anyAnswered) {
    Console::Err("No output module answered.");
    return 1;
  }
  return allSet ? 0 : 1;
}

}  // namespace rackfs::safestate
