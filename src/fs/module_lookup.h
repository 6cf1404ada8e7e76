#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "modules/module_tables.h"

namespace rackfs {

// The driver at a module index. Resolution only lets available modules
// through, so a missing driver is a programming error, reported as an error
// the handlers' guards turn into a result code.
template <typename Module>
Module& ModuleAt(std::array<std::unique_ptr<Module>, kModulesPerKind>& table, int32_t module) {
  if (module < 0 || module >= kModulesPerKind || !table[static_cast<size_t>(module)]) {
    throw std::logic_error("No driver for module " + std::to_string(module) + ".");
  }
  return *table[static_cast<size_t>(module)];
}

}  // namespace rackfs
