#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "modules/module_tables.h"

namespace rackfs {

// Opens the three buses (raising BusError when one cannot be opened), builds a
// driver for every position and probes each once, printing a "Found " line
// for every module that answers and, when verbose, a line for every one that
// does not.
void InitializeModules(ModuleTables& tables, const std::string& i2c1Bus, const std::string& i2c2Bus,
                       const std::string& i2c3Bus, bool verbose);

// The same on buses that are already open (the simulated rack's, in tests).
void InitializeModules(ModuleTables& tables, std::unique_ptr<I2cBus> bus1,
                       std::unique_ptr<I2cBus> bus2, std::unique_ptr<I2cBus> bus3, bool verbose);

bool TryInitializeModule(std::string_view kindName, int index,
                         const std::function<void()>& initialize, bool verbose);

}  // namespace rackfs
