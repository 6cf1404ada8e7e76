#include "modules/discovery.h"

#include <exception>
#include <string>
#include <utility>

#include "common/console.h"

namespace rackfs {

namespace {

bool AnyAvailable(const ModuleTables& tables) {
  for (int i = 0; i < kModulesPerKind; ++i) {
    if (tables.DigitalOutputAvailable[i] || tables.DigitalInputAvailable[i] ||
        tables.AnalogOutputAvailable[i] || tables.AnalogInputAvailable[i]) {
      return true;
    }
  }
  return false;
}

void BuildAndProbe(ModuleTables& tables, bool verbose) {
  I2cBus& analogBus = *tables.Buses[0];
  I2cBus& digitalInputBus = *tables.Buses[1];
  I2cBus& digitalOutputBus = *tables.Buses[2];

  // All four kinds of one index are built and probed before the next index,
  // which fixes the order of the "Found " lines.
  for (int i = 0; i < kModulesPerKind; ++i) {
    const auto index = static_cast<uint8_t>(i);
    auto& digitalOutput = tables.DigitalOutputModules[index] =
        std::make_unique<DigitalOutputModule>(digitalOutputBus, index);
    auto& digitalInput = tables.DigitalInputModules[index] =
        std::make_unique<DigitalInputModule>(digitalInputBus, index);
    auto& analogOutput = tables.AnalogOutputModules[index] =
        std::make_unique<AnalogOutputModule>(analogBus, index);
    auto& analogInput = tables.AnalogInputModules[index] =
        std::make_unique<AnalogInputModule>(analogBus, index);

    tables.DigitalOutputAvailable[index] = TryInitializeModule(
        "digital output", i, [&] { digitalOutput->Initialize(); }, verbose);
    tables.DigitalInputAvailable[index] = TryInitializeModule(
        "digital input", i, [&] { digitalInput->Initialize(); }, verbose);
    tables.AnalogOutputAvailable[index] = TryInitializeModule(
        "analog output", i, [&] { analogOutput->Initialize(); }, verbose);
    tables.AnalogInputAvailable[index] = TryInitializeModule(
        "analog input", i, [&] { analogInput->Initialize(); }, verbose);
  }
  // Buses in the wrong order or a rack without power answer nowhere; say so
  // even without verbose mode, while the mount still goes ahead.
  if (!AnyAvailable(tables)) Console::Err("No module answered on any of the three I2C buses.");
}

}  // namespace

void InitializeModules(ModuleTables& tables, const std::string& i2c1Bus, const std::string& i2c2Bus,
                       const std::string& i2c3Bus, bool verbose) {
  // In argument order, each straight into the tables: a failed open ends
  // start-up before any probe, and the buses opened before it stay open.
  tables.Buses[0] = I2cBus::Create(i2c1Bus);
  tables.Buses[1] = I2cBus::Create(i2c2Bus);
  tables.Buses[2] = I2cBus::Create(i2c3Bus);
  BuildAndProbe(tables, verbose);
}

void InitializeModules(ModuleTables& tables, std::unique_ptr<I2cBus> bus1,
                       std::unique_ptr<I2cBus> bus2, std::unique_ptr<I2cBus> bus3, bool verbose) {
  tables.Buses[0] = std::move(bus1);
  tables.Buses[1] = std::move(bus2);
  tables.Buses[2] = std::move(bus3);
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
