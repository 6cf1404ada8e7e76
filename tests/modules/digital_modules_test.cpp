/*
 * Runs the digital output and input drivers against a simulated rack and compares the wire
 * requests, the module's registers and the error texts with expected values. A test builds a rack,
 * puts a driver on bus 3 for outputs or bus 2 for inputs, runs operations and reads the
 * transcript, where W22[12 01 80] is a write to address 0x22 with its bytes in hex. The transcript
 * accumulates, so tests that look at a single operation clear it first. Outputs repeat their
 * set-up in each request, while inputs send it once and again after a failure.
 */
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

// Input module 0 sits at address 0x20; the FF FF for register 00 makes all sixteen lines inputs.
constexpr const char* kInputSetUp = "bus=2 W20[00 FF FF] ok";

TEST(DigitalOutputModuleTest, EveryOperationIsOneRequestThatStartsWithTheSetUp) {
  SimulatedRack rack(sim::RackBuilder().DigitalOutput(2));
  DigitalOutputModule module(rack.Bus(3), 2);
  module.Initialize();
  EXPECT_EQ(rack.Wire(), (std::vector<std::string>{"bus=3 W22[00 00 00] ok"}));
  // The cases share one module and run in order, so the latch carries over: write leaves 0x8001,
  // read expects exactly that, and channel 4 adds 0x0010 to give 0x8011. WriteChannel reads the
  // word back and then writes it whole, hence its two requests.
  const struct {
    const char* name;
    std::function<void()> operation;
    std::vector<std::string> wire;
    uint16_t latch;
  } cases[] = {
      // The word travels low byte first.
      {"write",
       [&] { module.WriteState(0x8001); },
       {"bus=3 W22[00 00 00] W22[12 01 80] ok"},
       0x8001},
      {"read",
       [&] { EXPECT_EQ(module.ReadState(), 0x8001); },
       {"bus=3 W22[00 00 00] W22[12] R22[01 80] ok"},
       0x8001},
      {"channel",
       [&] { module.WriteChannel(4, true); },
       {"bus=3 W22[00 00 00] W22[12] R22[01 80] ok", "bus=3 W22[00 00 00] W22[12 11 80] ok"},
       0x8011},
  };
  for (const auto& c : cases) {
    rack.rack->ClearTranscript();
    c.operation();
    EXPECT_EQ(rack.Wire(), c.wire) << c.name;
    EXPECT_EQ(rack.rack->DigitalOutputLatch(2), c.latch) << c.name;
    EXPECT_EQ(rack.rack->DigitalOutputDirection(2), 0x0000) << c.name;
  }
}

TEST(DigitalOutputModuleTest, FailureNamesTheOperationsOwnTransfer) {
  SimulatedRack rack(sim::RackBuilder().DigitalOutput(3));
  DigitalOutputModule module(rack.Bus(3), 3);
  module.Initialize();
  const struct {
    const char* name;
    std::function<void()> operation;
    const char* message;
  } cases[] = {
      {"write", [&] { module.WriteState(0x0001); },
       "I2C ioctl write addr=0x23 reg=0x12 len=3 failed (errno 121): Remote I/O error"},
      {"read", [&] { module.ReadState(); },
       "I2C ioctl write-read addr=0x23 reg=0x12 readlen=2 failed (errno 121): Remote I/O error"},
      {"channel", [&] { module.WriteChannel(0, true); },
       "I2C ioctl write-read addr=0x23 reg=0x12 readlen=2 failed (errno 121): Remote I/O error"},
  };
  for (const auto& c : cases) {
    // Armed for a single request, so WriteChannel stops at its read half: the message names a
    // write-read and no word goes out. That is why the latch is still zero after the loop.
    rack.rack->FailNext(3, 0x23, 1, EREMOTEIO);
    try {
      c.operation();
      ADD_FAILURE() << c.name << ": no error raised";
    } catch (const I2cError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
    // Nothing half done: the next operation is whole again.
    rack.rack->ClearTranscript();
    EXPECT_EQ(module.ReadState(), 0x0000) << c.name;
    EXPECT_EQ(rack.Wire(), (std::vector<std::string>{"bus=3 W23[00 00 00] W23[12] R23[00 00] ok"}))
        << c.name;
  }
  EXPECT_EQ(rack.rack->DigitalOutputLatch(3), 0x0000);
}

TEST(DigitalOutputModuleTest, WriteChannelChangesOnlyItsBit) {
  SimulatedRack rack(sim::RackBuilder().DigitalOutput(0));
  DigitalOutputModule module(rack.Bus(3), 0);
  // No Initialize is needed first, as the write carries the set-up. The word goes from 0x00F0 to
  // 0x80F0 with bit 15 set, then to 0x80E0 with bit 4 cleared.
  module.WriteState(0x00F0);
  module.WriteChannel(15, true);
  module.WriteChannel(4, false);
  EXPECT_EQ(rack.rack->DigitalOutputLatch(0), 0x80E0);
  // One step outside each end of the range. The latch check after the loop shows that a refused
  // channel leaves the outputs alone.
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

TEST(DigitalOutputModuleTest, AbsentModuleFailsEveryOperation) {
  // The braces matter: with parentheses this line would declare a function instead of an object.
  SimulatedRack rack{sim::RackBuilder()};
  DigitalOutputModule module(rack.Bus(3), 7);
  try {
    module.Initialize();
    ADD_FAILURE() << "no error raised";
  } catch (const I2cError& e) {
    EXPECT_STREQ(e.what(),
                 "I2C ioctl write addr=0x27 reg=0x00 len=3 failed (errno 121): Remote I/O error");
  }
  EXPECT_THROW(module.ReadState(), I2cError);
  EXPECT_THROW(module.WriteState(1), I2cError);
  // One request for each of the three attempts: a failed request is recorded too, and none is
  // retried.
  EXPECT_EQ(rack.Wire().size(), 3u);
}

// Inputs are active low, so state is the complement of levels: 0x7FFE on the wire is reported as
// 0x8001, channels 0 and 15 active.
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
  // The first read finds the module not yet set up and sends the set-up itself; the second goes
  // straight to the read. The levels 0xFF7F arrive as 7F FF, low byte first, and invert to 0x0080.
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
  // Armed after Initialize, so that the failure hits the read and not the set-up write.
  rack.rack->FailNext(2, 0x20, 1, EREMOTEIO);
  try {
    module.ReadState();
    FAIL() << "no error raised";
  } catch (const I2cError& e) {
    EXPECT_STREQ(e.what(), "I2C ioctl read addr=0x20 len=2 failed (errno 121): Remote I/O error");
  }
  // Drops the first set-up and the failed read; the set-up expected below can then come only from
  // the second ReadState.
  rack.rack->ClearTranscript();
  module.ReadState();
  EXPECT_EQ(rack.Wire(), (std::vector<std::string>{kInputSetUp, "bus=2 R20[FF FF] ok"}));
}

// A module that lost power comes back with every line an input, and nothing
// on the bus says so. With no failed transfer in between, the next operation
// must still find it set up.
TEST(DigitalOutputModuleTest, ModuleThatRestartedUnnoticedIsSetUpByTheNextOperation) {
  const struct {
    const char* name;
    std::function<void(DigitalOutputModule&)> operation;
    uint16_t latch;
  } cases[] = {
      // Read back from lines that are inputs, the word would be all ones.
      {"channel", [](DigitalOutputModule& m) { m.WriteChannel(5, true); }, 0x0020},
      {"write", [](DigitalOutputModule& m) { m.WriteState(0x0102); }, 0x0102},
      {"read", [](DigitalOutputModule& m) { EXPECT_EQ(m.ReadState(), 0x0000); }, 0x0000},
  };
  for (const auto& c : cases) {
    SimulatedRack rack(sim::RackBuilder().DigitalOutput(0));
    DigitalOutputModule module(rack.Bus(3), 0);
    module.WriteState(0x0003);
    // Replugging loses the word 0x0003 as well: WriteChannel(5) must give 0x0020, where a word
    // remembered by the driver would have given 0x0023.
    rack.rack->Unplug(sim::ModuleKind::DigitalOutput, 0);
    rack.rack->Plug(sim::ModuleKind::DigitalOutput, 0);
    // Without this, the direction checks below would also pass on a module that had never lost its
    // set-up.
    ASSERT_EQ(rack.rack->DigitalOutputDirection(0), 0xFFFF) << "powered up fresh";
    c.operation(module);
    EXPECT_EQ(rack.rack->DigitalOutputDirection(0), 0x0000) << c.name;
    EXPECT_EQ(rack.rack->DigitalOutputLatch(0), c.latch) << c.name;
  }
}

}  // namespace
}  // namespace rackfs
