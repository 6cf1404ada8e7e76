#include <gtest/gtest.h>

#include <string>

#include "modules/errors.h"
#include "modules/i2c_bus.h"
#include "modules/module_driver.h"
#include "sim/module_kind.h"
#include "test_buses.h"

namespace rackfs {
namespace {

TEST(ModuleIndexTest, EveryKindRefusesAnIndexAboveSeven) {
  I2cBus bus;
  for (const ModuleKindInfo& kind : kModuleKinds) {
    SCOPED_TRACE(kind.DirectoryName);
    // Construction touches no hardware: a bus without descriptor would throw.
    EXPECT_NO_THROW(CreateDriver(kind.Kind, bus, 7));
    try {
      CreateDriver(kind.Kind, bus, 8);
      ADD_FAILURE() << "index 8 accepted";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.ParamName(), "address");
      EXPECT_EQ(e.ActualValue(), std::nullopt);
      EXPECT_STREQ(e.what(), "Module address must be between 0 and 7.");
    }
  }
}

// The simulated rack's kind of the same name: its own idea of where the
// modules of the kind sit.
sim::ModuleKind SimulatedKind(const ModuleKindInfo& kind) {
  for (const sim::KindDescription& simulated : sim::kKinds) {
    if (simulated.Word == kind.DirectoryName) return simulated.Kind;
  }
  throw std::invalid_argument("the simulated rack has no kind " + std::string(kind.DirectoryName));
}

// The driver of module i of each kind reaches the module the rack holds at
// that position, on the kind's bus, and no other.
TEST(ModuleIndexTest, EachDriverReachesTheModuleAtItsPosition) {
  for (const ModuleKindInfo& kind : kModuleKinds) {
    for (const int placed : {0, 6}) {
      SCOPED_TRACE(std::string(kind.DirectoryName) + " " + std::to_string(placed));
      testing::SimulatedRack rack(sim::RackBuilder().Module(SimulatedKind(kind), placed));
      // The bus's role is its place on the command line: i2c-1, -2, -3.
      I2cBus& bus = rack.Bus(static_cast<int>(kind.Bus) + 1);
      for (uint8_t index = 0; index < kModulesPerKind; ++index) {
        bool answered = true;
        try {
          CreateDriver(kind.Kind, bus, index)->Initialize();
        } catch (const BusError&) {
          answered = false;
        }
        EXPECT_EQ(answered, index == placed) << "index " << int{index};
      }
    }
  }
}

}  // namespace
}  // namespace rackfs
