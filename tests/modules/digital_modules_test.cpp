#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "modules/digital_input_module.h"
#include "modules/digital_output_module.h"
#include "modules/errors.h"
#include "test_buses.h"

namespace rackfs {
namespace {

using testing::SimulatedRack;

constexpr const char* kOutputSetUp = "bus=3 W20[00 00 00] ok";
constexpr const char* kInputSetUp = "bus=2 W20[00 FF FF] ok";

TEST(DigitalOutputModuleTest, SetUpWriteOnlyBeforeTheFirstOperation) {
  SimulatedRack rack(sim::RackBuilder().DigitalOutput(0));
  DigitalOutputModule module(rack.Bus(3), 0);
  EXPECT_EQ(module.ReadState(), 0x0000);
  EXPECT_EQ(module.ReadState(), 0x0000);
  EXPECT_EQ(rack.Wire(), (std::vector<std::string>{kOutputSetUp, "bus=3 W20[12] R20[00 00] ok",
                                                   "bus=3 W20[12] R20[00 00] ok"}));
  EXPECT_EQ(rack.rack->DigitalOutputDirection(0), 0x0000);
}

TEST(DigitalOutputModuleTest, WordTravelsLowByteFirstAndReadsBack) {
  SimulatedRack rack(sim::RackBuilder().DigitalOutput(2));
  DigitalOutputModule module(rack.Bus(3), 2);
  module.Initialize();
  rack.rack->ClearTranscript();
  module.WriteState(0x8001);
  EXPECT_EQ(rack.rack->DigitalOutputLatch(2), 0x8001);
  EXPECT_EQ(module.ReadState(), 0x8001);
  EXPECT_EQ(rack.Wire(),
            (std::vector<std::string>{"bus=3 W22[12 01 80] ok", "bus=3 W22[12] R22[01 80] ok"}));
}

TEST(DigitalOutputModuleTest, FailedTransferNamesItAndRepeatsTheSetUpNextTime) {
  SimulatedRack rack(sim::RackBuilder().DigitalOutput(3));
  DigitalOutputModule module(rack.Bus(3), 3);
  module.Initialize();
  rack.rack->FailNext(3, 0x23, 1, EREMOTEIO);
  try {
    module.WriteState(0x0001);
    FAIL() << "no error raised";
  } catch (const I2cError& e) {
    EXPECT_STREQ(e.what(),
                 "I2C ioctl write addr=0x23 reg=0x12 len=3 failed (errno 121): Remote I/O error");
  }
  rack.rack->ClearTranscript();
  module.ReadState();
  EXPECT_EQ(rack.Wire(),
            (std::vector<std::string>{"bus=3 W23[00 00 00] ok", "bus=3 W23[12] R23[00 00] ok"}));
}

TEST(DigitalOutputModuleTest, WriteChannelChangesOnlyItsBit) {
  SimulatedRack rack(sim::RackBuilder().DigitalOutput(0));
  DigitalOutputModule module(rack.Bus(3), 0);
  module.WriteState(0x00F0);
  module.WriteChannel(15, true);
  module.WriteChannel(4, false);
  EXPECT_EQ(rack.rack->DigitalOutputLatch(0), 0x80E0);
  for (int bad : {-1, 16}) {
    try {
      module.WriteChannel(bad, true);
      ADD_FAILURE() << bad;
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.ParamName(), "channel");
      EXPECT_EQ(e.ActualValue(), std::to_string(bad));
      EXPECT_STREQ(e.what(), "Channel must be between 0 and 15.");
    }
  }
  EXPECT_EQ(rack.rack->DigitalOutputLatch(0), 0x80E0);
}

TEST(DigitalOutputModuleTest, AbsentModuleFailsEveryOperationWithItsSetUpWrite) {
  SimulatedRack rack{sim::RackBuilder()};
  DigitalOutputModule module(rack.Bus(3), 7);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      module.ReadState();
      ADD_FAILURE() << "no error raised";
    } catch (const I2cError& e) {
      EXPECT_STREQ(e.what(),
                   "I2C ioctl write addr=0x27 reg=0x00 len=3 failed (errno 121): Remote I/O error");
    }
  }
  EXPECT_EQ(rack.Wire(), (std::vector<std::string>{"bus=3 W27[00 00 00] errno=121",
                                                   "bus=3 W27[00 00 00] errno=121"}));
}

struct InputCase {
  uint16_t levels;  // on the wire, bit = 1 high
  uint16_t state;   // as reported
};

class DigitalInputStateTest : public ::testing::TestWithParam<InputCase> {};

TEST_P(DigitalInputStateTest, ReportsLinesPulledLowAsActive) {
  SimulatedRack rack(sim::RackBuilder().DigitalInput(1, GetParam().levels));
  DigitalInputModule module(rack.Bus(2), 1);
  EXPECT_EQ(module.ReadState(), GetParam().state);
}

INSTANTIATE_TEST_SUITE_P(Levels, DigitalInputStateTest,
                         ::testing::Values(InputCase{0xFFFF, 0x0000}, InputCase{0xFEFE, 0x0101},
                                           InputCase{0x0000, 0xFFFF}, InputCase{0x7FFE, 0x8001}));

TEST(DigitalInputModuleTest, BareReadAfterTheSetUpWrite) {
  SimulatedRack rack(sim::RackBuilder().DigitalInput(0, 0xFF7F));
  DigitalInputModule module(rack.Bus(2), 0);
  EXPECT_EQ(module.ReadState(), 0x0080);
  EXPECT_EQ(module.ReadState(), 0x0080);
  EXPECT_EQ(rack.Wire(),
            (std::vector<std::string>{kInputSetUp, "bus=2 R20[7F FF] ok", "bus=2 R20[7F FF] ok"}));
  EXPECT_EQ(rack.rack->DigitalInputLatch(0), 0xFFFF);
}

TEST(DigitalInputModuleTest, FailedReadNamesItAndRepeatsTheSetUpNextTime) {
  SimulatedRack rack(sim::RackBuilder().DigitalInput(0));
  DigitalInputModule module(rack.Bus(2), 0);
  module.Initialize();
  rack.rack->FailNext(2, 0x20, 1, EREMOTEIO);
  try {
    module.ReadState();
    FAIL() << "no error raised";
  } catch (const I2cError& e) {
    EXPECT_STREQ(e.what(), "I2C ioctl read addr=0x20 len=2 failed (errno 121): Remote I/O error");
  }
  rack.rack->ClearTranscript();
  module.ReadState();
  EXPECT_EQ(rack.Wire(), (std::vector<std::string>{kInputSetUp, "bus=2 R20[FF FF] ok"}));
}

// A module that answers again after being pulled out is set up again, and
// a fresh one comes up with every line an input until then.
TEST(DigitalOutputModuleTest, ReplugedModuleIsSetUpByTheNextOperation) {
  SimulatedRack rack(sim::RackBuilder().DigitalOutput(0));
  DigitalOutputModule module(rack.Bus(3), 0);
  module.WriteState(0x0003);
  rack.rack->Unplug(sim::ModuleKind::DigitalOutput, 0);
  EXPECT_THROW(module.WriteState(0x0007), I2cError);
  rack.rack->Plug(sim::ModuleKind::DigitalOutput, 0);
  EXPECT_EQ(rack.rack->DigitalOutputDirection(0), 0xFFFF);
  module.WriteState(0x0007);
  EXPECT_EQ(rack.rack->DigitalOutputDirection(0), 0x0000);
  EXPECT_EQ(module.ReadState(), 0x0007);
}

}  // namespace
}  // namespace rackfs
