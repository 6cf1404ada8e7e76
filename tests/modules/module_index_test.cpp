#include <gtest/gtest.h>

#include <functional>

#include "modules/analog_input_module.h"
#include "modules/analog_output_module.h"
#include "modules/digital_input_module.h"
#include "modules/digital_output_module.h"
#include "modules/errors.h"
#include "modules/i2c_bus.h"

namespace rackfs {
namespace {

TEST(ModuleIndexTest, EveryKindRefusesAnIndexAboveSeven) {
  I2cBus bus;
  const std::function<void(uint8_t)> constructors[] = {
      [&](uint8_t i) { DigitalOutputModule m(bus, i); },
      [&](uint8_t i) { DigitalInputModule m(bus, i); },
      [&](uint8_t i) { AnalogOutputModule m(bus, i); },
      [&](uint8_t i) { AnalogInputModule m(bus, i); },
  };
  for (const auto& construct : constructors) {
    // Construction touches no hardware: a bus without descriptor would throw.
    EXPECT_NO_THROW(construct(7));
    try {
      construct(8);
      ADD_FAILURE() << "index 8 accepted";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.ParamName(), "address");
      EXPECT_EQ(e.ActualValue(), std::nullopt);
      EXPECT_STREQ(e.what(), "Module address must be between 0 and 7.");
    }
  }
}

TEST(ModuleIndexTest, DeviceAddressesFollowTheKind) {
  I2cBus bus;
  EXPECT_EQ(DigitalOutputModule(bus, 3).Address(), 0x23);
  EXPECT_EQ(DigitalInputModule(bus, 0).Address(), 0x20);
  EXPECT_EQ(AnalogOutputModule(bus, 7).Address(), 0x5F);
  EXPECT_EQ(AnalogInputModule(bus, 2).Address(), 0x4A);
}

}  // namespace
}  // namespace rackfs
