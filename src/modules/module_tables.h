#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "modules/i2c_bus.h"
#include "modules/module_driver.h"
#include "modules/module_kinds.h"

namespace rackfs {

// The driver of every module position and which of them answered at
// start-up, per kind (ModuleKind's value) and index. Filled once by
// InitializeModules, read-only afterwards.
struct ModuleTables {
  // One bus per role (BusRole's value). The drivers keep references, so the
  // buses outlive them.
  std::array<std::unique_ptr<I2cBus>, kBusRoleCount> Buses;

  std::array<std::array<std::unique_ptr<ModuleDriver>, kModulesPerKind>, kModuleKindCount> Drivers;
  std::array<std::array<bool, kModulesPerKind>, kModuleKindCount> Available{};

  // Raises std::out_of_range for an unknown kind or an index outside 0 to 7.
  void SetAvailable(ModuleKind kind, int32_t index, bool available) {
    Available.at(static_cast<size_t>(kind)).at(static_cast<size_t>(index)) = available;
  }

  // False for an unknown kind or an index outside 0 to 7.
  bool IsAvailable(ModuleKind kind, int32_t index) const {
    const auto row = static_cast<size_t>(kind);
    if (row >= kModuleKindCount || index < 0 || index >= kModulesPerKind) return false;
    return Available[row][static_cast<size_t>(index)];
  }

  // The driver of module `index` of the kind as a `Driver` (a family
  // interface or a concrete driver); null when there is none or it is not
  // one.
  template <typename Driver>
  Driver* Find(ModuleKind kind, int32_t index) const {
    const auto row = static_cast<size_t>(kind);
    if (row >= kModuleKindCount || index < 0 || index >= kModulesPerKind) return nullptr;
    return dynamic_cast<Driver*>(Drivers[row][static_cast<size_t>(index)].get());
  }
};

}  // namespace rackfs
