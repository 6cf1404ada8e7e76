#include "modules/discovery.h"

#include <exception>
#include <string>
#include <utility>

#include "common/console.h"
#include "modules/rack_buses.h"

namespace rackfs {

namespace {

bool AnyAvailable(const ModuleTables& tables) {
  for (const auto& kind : tables.Available) {
    for (const bool available : kind) {
      if (available) return true;
    }
  }
  return false;
}

void BuildAndProbe(ModuleTables& tables, bool verbose) {
  // Every kind of one index is built and probed before the next index, which
  // fixes the order of the "Found " lines.
  for (int i = 0; i < kModulesPerKind; ++i) {
    const auto index = static_cast<uint8_t>(i);
    for (const ModuleKindInfo& kind : kModuleKinds) {
      const auto row = static_cast<size_t>(kind.Kind);
      auto& driver = tables.Drivers[row][index] =
          CreateDriver(kind.Kind, *tables.Buses[static_cast<size_t>(kind.Bus)], index);
      tables.SetAvailable(kind.Kind, i,
                          TryInitializeModule(
                              kind.DisplayName, i, [&] { driver->Initialize(); }, verbose));
    }
  }
  // Buses in the wrong order or a rack without power answer nowhere; say so
  // even without verbose mode, while the mount still goes ahead.
  if (!AnyAvailable(tables)) Console::Err("No module answered on any of the three I2C buses.");
}

}  // namespace

void InitializeModules(ModuleTables& tables, const std::string& analogBus,
                       const std::string& digitalInputBus, const std::string& digitalOutputBus,
                       bool verbose) {
  // Each held alone, or none: a failed open or a bus in use by another
  // process ends start-up before any probe.
  RackBuses buses = OpenRackBuses({analogBus, digitalInputBus, digitalOutputBus});
  for (size_t role = 0; role < kBusRoleCount; ++role) tables.Buses[role] = std::move(buses[role]);
  BuildAndProbe(tables, verbose);
}

void InitializeModules(ModuleTables& tables, std::unique_ptr<I2cBus> analogBus,
                       std::unique_ptr<I2cBus> digitalInputBus,
                       std::unique_ptr<I2cBus> digitalOutputBus, bool verbose) {
  tables.Buses[static_cast<size_t>(BusRole::Analog)] = std::move(analogBus);
  tables.Buses[static_cast<size_t>(BusRole::DigitalInput)] = std::move(digitalInputBus);
  tables.Buses[static_cast<size_t>(BusRole::DigitalOutput)] = std::move(digitalOutputBus);
  BuildAndProbe(tables, verbose);
}

bool TryInitializeModule(std::string_view kindName, int index,
                         const std::function<void()>& initialize, bool verbose) {
  const std::string where = std::string(kindName) + " module at address " + std::to_string(index);
  std::string failure;
  try {
    initialize();
    Console::Out("Found " + where + ".");
    return true;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (verbose) Console::Err("I2c communication failed for " + where + ": " + failure);
  return false;
}

}  // namespace rackfs
