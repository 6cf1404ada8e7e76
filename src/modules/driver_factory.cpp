/*
 * Builds the driver object for a module kind and looks up an output kind's safe values, both from
 * one constant table indexed by ModuleKind. Each row is derived from the driver class itself, and
 * static assertions compare that class with its kind's row in KindInfo. A driver with the wrong
 * interface, direction, safe range or table position therefore stops the build.
 */
#include <array>
#include <type_traits>

#include "modules/analog_input_module.h"
#include "modules/analog_output_module.h"
#include "modules/digital_input_module.h"
#include "modules/digital_output_module.h"
#include "modules/module_driver.h"

namespace rackfs {

namespace {

// The interface a kind's row promises: its file set and direction.
template <typename Driver>
constexpr bool OffersItsFamily() {
  const ModuleKindInfo& row = KindInfo(Driver::kKind);
  const bool output = row.Direction == ModuleDirection::Output;
  if (row.Files == FileSet::Digital) {
    return output ? std::is_base_of_v<WritableDigitalModule, Driver>
                  : std::is_base_of_v<DigitalModule, Driver>;
  }
  // Any file set other than Digital is held to the analog interfaces.
  return output ? std::is_base_of_v<WritableAnalogModule, Driver>
                : std::is_base_of_v<AnalogModule, Driver>;
}

struct DriverFactory {
  ModuleKind Kind;
  std::unique_ptr<ModuleDriver> (*Create)(I2cBus& bus, uint8_t index);
  const SafeValueRange* Safe;  // an output's; null for an input
};

template <typename Driver>
constexpr const SafeValueRange* SafeRangeOfDriver() {
  if constexpr (requires { Driver::kSafeRange; }) {
    static_assert(KindInfo(Driver::kKind).Direction == ModuleDirection::Output,
                  "an input driver has no safe values");
    static_assert(Driver::kSafeRange.Low <= Driver::kSafeRange.Default &&
                      Driver::kSafeRange.Default <= Driver::kSafeRange.High,
                  "the default safe value lies outside the driver's range");
    // Points at a static member, so the pointer stays valid for the whole run.
    return &Driver::kSafeRange;
  } else {
    static_assert(KindInfo(Driver::kKind).Direction == ModuleDirection::Input,
                  "an output driver states its safe values (kSafeRange)");
    return nullptr;
  }
}

template <typename Driver>
constexpr DriverFactory FactoryOf() {
  static_assert(OffersItsFamily<Driver>(), "the driver lacks the interface its kind's row names");
  // The lambda captures nothing, which lets it convert to the plain function pointer in Create.
  return {Driver::kKind,
          [](I2cBus& bus, uint8_t index) -> std::unique_ptr<ModuleDriver> {
            return std::make_unique<Driver>(bus, index);
          },
          SafeRangeOfDriver<Driver>()};
}

// One driver per kind, in ModuleKind order.
constexpr std::array<DriverFactory, kModuleKindCount> kFactories = {
    FactoryOf<DigitalOutputModule>(),
    FactoryOf<DigitalInputModule>(),
    FactoryOf<AnalogOutputModule>(),
    FactoryOf<AnalogInputModule>(),
};

// The row number is the lookup key, so two swapped rows would build the wrong driver for both
// kinds.
constexpr bool FactoriesInKindOrder() {
  for (size_t row = 0; row < kFactories.size(); ++row) {
    if (static_cast<size_t>(kFactories[row].Kind) != row || kFactories[row].Create == nullptr) {
      return false;
    }
  }
  return true;
}
static_assert(FactoriesInKindOrder(), "kFactories holds one driver per kind, in ModuleKind order");

}  // namespace

std::unique_ptr<ModuleDriver> CreateDriver(ModuleKind kind, I2cBus& bus, uint8_t index) {
  // The index is unchecked: kind must be a real enumerator. An index above 7 raises ArgumentError
  // from the driver's constructor.
  return kFactories[static_cast<size_t>(kind)].Create(bus, index);
}

const SafeValueRange* SafeRangeOf(ModuleKind kind) {
  // A kind beyond the table raises std::out_of_range; null means an input kind.
  return kFactories.at(static_cast<size_t>(kind)).Safe;
}

}  // namespace rackfs
