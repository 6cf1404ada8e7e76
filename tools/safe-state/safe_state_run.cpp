/*
 * Loads the optional channel table, opens the analog and the digital output bus, then finds the
 * modules by sending each output position its safe state. A bus that fails to open leaves its
 * entry null, and its positions are skipped while the other bus is still served. Two flags gather
 * the outcome for the exit status: whether anything answered and whether something failed.
 */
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
#include "modules/safe_state.h"

namespace rackfs::safestate {

namespace {

bool TryOpen(ModuleTables& modules, BusRole role, const std::string& path) {
  try {
    modules.Buses[static_cast<size_t>(role)] = I2cBus::Create(path);
    return true;
  } catch (const std::exception& e) {
    Console::Err(e.what());
    return false;
  }
}

// No acknowledge at the address: nothing sits there.
bool IsEmptyPosition(const std::exception& error) {
  // An exception of another type, or a BusError with another errno, counts as an answer, so the
  // caller reports that position as a failure.
  const auto* bus = dynamic_cast<const BusError*>(&error);
  return bus != nullptr && (bus->Errno() == EREMOTEIO || bus->Errno() == ENXIO);
}

}  // namespace

int RunSafeState(const SafeStateOptions& options) {
  SafeState safe;
  if (!options.Channels.empty()) {
    ChannelTable table;
    if (std::string error; !TryLoadChannelTable(options.Channels, table, error)) {
      Console::Err(error);
      return 1;
    }
    safe = SafeStateFromTable(table);
  }

  ModuleTables modules;
  bool allSet = TryOpen(modules, BusRole::Analog, options.AnalogBus);
  // TryOpen stands to the left of && so that this bus is opened even when the first one failed.
  allSet = TryOpen(modules, BusRole::DigitalOutput, options.DigitalOutputBus) && allSet;
  bool anyAnswered = false;
  // In the daemon's order of discovery: by index, digital before analog.
  for (int32_t index = 0; index < kModulesPerKind; ++index) {
    for (const ModuleKindInfo& kind : kModuleKinds) {
      I2cBus* bus = modules.Buses[static_cast<size_t>(kind.Bus)].get();
      if (kind.Direction != ModuleDirection::Output || bus == nullptr) continue;
      // The driver has to be in the table before SetSafeState runs, which is handed the tables and
      // only the module's kind and index.
      modules.Drivers[static_cast<size_t>(kind.Kind)][static_cast<size_t>(index)] =
          CreateDriver(kind.Kind, *bus, static_cast<uint8_t>(index));
      const OutputModule module{kind.Kind, index};
      try {
        SetSafeState(modules, safe, module);
        anyAnswered = true;
        Console::Out("Set " + OutputModuleName(module) + " to its safe state.");
      } catch (const std::exception& e) {
        if (IsEmptyPosition(e)) continue;
        anyAnswered = true;
        allSet = false;
        Console::Err("Could not set " + OutputModuleName(module) +
                     " to its safe state: " + e.what());
      }
    }
  }
  if (!anyAnswered) {
    Console::Err("No output module answered.");
    return 1;
  }
  // A bus that could not be opened gives 1 here even if every module on the other bus was set.
  return allSet ? 0 : 1;
}

}  // namespace rackfs::safestate
