#include "safe_state_run.h"

#include <exception>
#include <string>

#include "channels/channel_safe_state.h"
#include "channels/channel_table.h"
#include "common/console.h"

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

}  // namespace

bool ProbeOutputModules(const SafeStateOptions& options, ModuleTables& modules, bool& allOpened) {
  allOpened = TryOpen(modules, BusRole::Analog, options.AnalogBus);
  allOpened = TryOpen(modules, BusRole::DigitalOutput, options.DigitalOutputBus) && allOpened;
  bool any = false;
  for (int32_t index = 0; index < kModulesPerKind; ++index) {
    for (const ModuleKindInfo& kind : kModuleKinds) {
      I2cBus* bus = modules.Buses[static_cast<size_t>(kind.Bus)].get();
      if (kind.Direction != ModuleDirection::Output || bus == nullptr) continue;
      const auto row = static_cast<size_t>(kind.Kind);
      auto& driver = modules.Drivers[row][static_cast<size_t>(index)] =
          kind.CreateDriver(*bus, static_cast<uint8_t>(index));
      try {
        driver->Initialize();
        modules.Available[row][static_cast<size_t>(index)] = true;
        any = true;
      } catch (const std::exception&) {
        // An empty position: nothing to set there.
      }
    }
  }
  return any;
}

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
  bool allOpened = false;
  if (!ProbeOutputModules(options, modules, allOpened)) {
    Console::Err("No output module answered.");
    return 1;
  }
  bool allSet = allOpened;
  for (const OutputModule& module : AnsweringOutputModules(modules)) {
    if (const std::string error = TrySetSafeState(modules, safe, module); error.empty()) {
      Console::Out("Set " + OutputModuleName(module) + " to its safe state.");
    } else {
      allSet = false;
      Console::Err("Could not set " + OutputModuleName(module) + " to its safe state: " + error);
    }
  }
  return allSet ? 0 : 1;
}

}  // namespace rackfs::safestate
