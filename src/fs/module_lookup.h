#pragma once

#include <stdexcept>
#include <string>

#include "modules/module_tables.h"

namespace rackfs {

// The driver of a module as the family interface the handler needs.
// Resolution only lets available modules through and the kind's row names
// the family, so a missing driver is a programming error, reported as an
// error the handlers' guards turn into a result code.
template <typename Driver>
Driver& ModuleAt(const ModuleTables& modules, ModuleKind kind, int32_t module) {
  Driver* driver = modules.Find<Driver>(kind, module);
  if (driver == nullptr) {
    throw std::logic_error("No driver for module " + std::to_string(module) + ".");
  }
  return *driver;
}

}  // namespace rackfs
