#pragma once

#include <cstdint>

#include "modules/errors.h"

namespace rackfs {

// The device address of the module at `index` of a kind whose module 0
// answers at `base`. Raises ArgumentError ("address") for an index above 7.
inline uint8_t ModuleAddress(uint8_t base, uint8_t index) {
  if (index > 7) throw ArgumentError("address", "Module address must be between 0 and 7.");
  return static_cast<uint8_t>(base + index);
}

}  // namespace rackfs
