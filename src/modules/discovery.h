#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "modules/module_tables.h"

namespace rackfs {

// Opens the three buses, each held alone (OpenRackBuses, raising BusError
// when one cannot be opened or is in use), builds a
// driver for every position and probes each once, printing a "Found " line
// for every module that answers and, when verbose, a line for every one that
// does not.
void InitializeModules(ModuleTables& tables, const std::string& analogBus,
                       const std::string& digitalInputBus, const std::string& digitalOutputBus,
                       bool verbose);

// The same on buses that are already open (the simulated rack's, in tests).
void InitializeModules(ModuleTables& tables, std::unique_ptr<I2cBus> analogBus,
                       std::unique_ptr<I2cBus> digitalInputBus,
                       std::unique_ptr<I2cBus> digitalOutputBus, bool verbose);

bool TryInitializeModule(std::string_view kindName, int index,
                         const std::function<void()>& initialize, bool verbose);

}  // namespace rackfs
