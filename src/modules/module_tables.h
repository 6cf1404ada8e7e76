#pragma once

#include <array>
#include <memory>

#include "modules/analog_input_module.h"
#include "modules/analog_output_module.h"
#include "modules/digital_input_module.h"
#include "modules/digital_output_module.h"
#include "modules/i2c_bus.h"

namespace rackfs {

inline constexpr int kModulesPerKind = 8;

// The driver objects of every module position and which of them answered at
// start-up. Filled once by InitializeModules, read-only afterwards.
struct ModuleTables {
  // Bus 1 (analog), bus 2 (digital input), bus 3 (digital output). The
  // drivers keep references, so the buses outlive them.
  std::array<std::unique_ptr<I2cBus>, 3> Buses;

  std::array<std::unique_ptr<DigitalOutputModule>, kModulesPerKind> DigitalOutputModules;
  std::array<std::unique_ptr<DigitalInputModule>, kModulesPerKind> DigitalInputModules;
  std::array<std::unique_ptr<AnalogOutputModule>, kModulesPerKind> AnalogOutputModules;
  std::array<std::unique_ptr<AnalogInputModule>, kModulesPerKind> AnalogInputModules;

  std::array<bool, kModulesPerKind> DigitalOutputAvailable{};
  std::array<bool, kModulesPerKind> DigitalInputAvailable{};
  std::array<bool, kModulesPerKind> AnalogOutputAvailable{};
  std::array<bool, kModulesPerKind> AnalogInputAvailable{};
};

}  // namespace rackfs
