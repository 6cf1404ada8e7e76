// The outputs' safe state: its values per kind, module and channel, which
// modules it covers, and what setting it sends, over the simulated rack.
#include "modules/safe_state.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "modules/discovery.h"
#include "test_buses.h"
#include "text_files.h"

namespace rackfs {
namespace {

using Wire = std::vector<std::string>;

// The modules of a rack, discovered as start-up does; the wire starts
// empty after discovery.
struct Discovered {
  // Runs discovery over a freshly built rack, so a test begins with filled tables and an empty
  // transcript. The stdout capture keeps what start-up prints out of the test's own output.
  explicit Discovered(sim::RackBuilder builder) : rig(std::move(builder)) {
    ::testing::internal::CaptureStdout();
    // The three buses go in as bus 1, 2 and 3, and their ownership moves into the call. They are
    // made here from the rack's buses and are not the hooked ones that rig holds.
    InitializeModules(tables, std::make_unique<testing::SimulatedI2cBus>(rig.rack->Bus(1)),
                      std::make_unique<testing::SimulatedI2cBus>(rig.rack->Bus(2)),
                      std::make_unique<testing::SimulatedI2cBus>(rig.rack->Bus(3)), false);
    ::testing::internal::GetCapturedStdout();
    rig.rack->ClearTranscript();
  }
  // Reading also clears the transcript, so a second call returns just the requests sent since the
  // first.
  Wire TakeWire() {
    Wire wire = rig.Wire();
    rig.rack->ClearTranscript();
    return wire;
  }

  // Must stay declared before tables: members are destroyed in reverse order, so the rack outlives
  // the tables that were filled from its buses.
  testing::SimulatedRack rig;
  ModuleTables tables;
};

TEST(SafeStateTest, EveryOutputStartsOffAndAtZeroVolts) {
  const SafeState safe;
  for (int32_t module = 0; module < kModulesPerKind; ++module) {
    EXPECT_EQ(safe.Word(ModuleKind::DigitalOutput, module), 0u) << module;
    for (const double volts : safe.Channels(ModuleKind::AnalogOutput, module)) {
      EXPECT_EQ(volts, 0.0) << module;
    }
  }
  // The channel count follows the kind: sixteen bits of a digital word, two voltages of an analog
  // module.
  EXPECT_EQ(safe.Channels(ModuleKind::DigitalOutput, 0).size(), 16u);
  EXPECT_EQ(safe.Channels(ModuleKind::AnalogOutput, 0).size(), 2u);
}

// Each value belongs to one kind, one module and one channel.
TEST(SafeStateTest, ValuesAreKeptPerKindModuleAndChannel) {
  SafeState safe;
  // Bit n of the word is channel n, so 0x8001 switches on channels 0 and 15 and leaves channel 14
  // off.
  safe.SetWord(ModuleKind::DigitalOutput, 2, 0x8001);
  // Channel 4 alone gives the word 1 << 4 = 0x0010, read back below.
  safe.SetChannel(ModuleKind::DigitalOutput, 3, 4, 1);
  safe.SetChannel(ModuleKind::AnalogOutput, 2, 1, 7.5);
  EXPECT_EQ(safe.Word(ModuleKind::DigitalOutput, 2), 0x8001);
  EXPECT_EQ(safe.Word(ModuleKind::DigitalOutput, 3), 0x0010);
  EXPECT_EQ(safe.Word(ModuleKind::DigitalOutput, 1), 0u);
  // A digital channel read singly comes back as a number, 1.0 for on and 0.0 for off, through the
  // same call that returns volts for an analog one.
  EXPECT_EQ(safe.Channel(ModuleKind::DigitalOutput, 2, 15), 1.0);
  EXPECT_EQ(safe.Channel(ModuleKind::DigitalOutput, 2, 14), 0.0);
  EXPECT_EQ(safe.Channels(ModuleKind::AnalogOutput, 2)[0], 0.0);
  EXPECT_EQ(safe.Channels(ModuleKind::AnalogOutput, 2)[1], 7.5);
  // The analog module of the same index is not the digital one.
  EXPECT_EQ(safe.Channel(ModuleKind::AnalogOutput, 3, 0), 0.0);
  EXPECT_EQ(safe.Channel(ModuleKind::AnalogOutput, 2, 1), 7.5);

  // A word sets every channel, off ones too.
  safe.SetWord(ModuleKind::DigitalOutput, 2, 0x0002);
  EXPECT_EQ(safe.Word(ModuleKind::DigitalOutput, 2), 0x0002);

  // A position just outside what a kind holds; reading and setting it must both throw.
  struct Outside {
    ModuleKind kind;
    int32_t module;
    int32_t channel;
  };
  // Channel 16 and analog channel 2 are the first past the end, as is module kModulesPerKind. The
  // -1 case shows that negative channels are refused too.
  for (const Outside& c :
       {Outside{ModuleKind::DigitalOutput, 0, 16}, Outside{ModuleKind::DigitalOutput, 0, -1},
        Outside{ModuleKind::AnalogOutput, 0, 2},
        Outside{ModuleKind::AnalogOutput, kModulesPerKind, 0}}) {
    EXPECT_THROW(safe.Channel(c.kind, c.module, c.channel), std::out_of_range)
        << c.module << " " << c.channel;
    EXPECT_THROW(safe.SetChannel(c.kind, c.module, c.channel, 1), std::out_of_range);
  }
}

TEST(SafeStateTest, CoversTheAnsweringOutputsByIndexDigitalFirst) {
  // The modules are added out of order, so the expected list cannot come from the order of
  // building. Index decides first and kind second: both modules 0 come before analog output 1, and
  // digital output 2 is last. The two input modules must not appear.
  Discovered d(sim::RackBuilder()
                   .DigitalOutput(2)
                   .AnalogOutput(1)
                   .DigitalOutput(0)
                   .AnalogOutput(0)
                   .DigitalInput(0)
                   .AnalogInput(1));
  const std::vector<OutputModule> expected = {{ModuleKind::DigitalOutput, 0},
                                              {ModuleKind::AnalogOutput, 0},
                                              {ModuleKind::AnalogOutput, 1},
                                              {ModuleKind::DigitalOutput, 2}};
  EXPECT_EQ(AnsweringOutputModules(d.tables), expected);
  EXPECT_EQ(OutputModuleName({ModuleKind::AnalogOutput, 1}), "analog-output 1");
  // Listing and naming the modules works from the tables and sends nothing.
  EXPECT_EQ(d.TakeWire(), Wire{});
}

// One request per module, the set-up first; a module that fails is named in
// its result and holds back none of the others.
TEST(SafeStateTest, SettingSendsOneRequestPerModuleAndReportsEachFailure) {
  Discovered d(
      sim::RackBuilder().DigitalOutput(0).DigitalOutput(1).AnalogOutput(1).DigitalInput(0));
  SafeState safe;
  safe.SetWord(ModuleKind::DigitalOutput, 1, 0x8001);
  safe.SetChannel(ModuleKind::AnalogOutput, 1, 0, 10.0);
  safe.SetChannel(ModuleKind::AnalogOutput, 1, 1, 2.5);
  // Unplugged after discovery, so the tables still hold the module and the failure shows up when
  // its request is sent.
  d.rig.rack->Unplug(sim::ModuleKind::DigitalOutput, 0);

  // The digital input answers on the bus but has no safe state; it must give an error text without
  // causing a request.
  const std::vector<OutputModule> list = {{ModuleKind::DigitalOutput, 0},
                                          {ModuleKind::DigitalOutput, 1},
                                          {ModuleKind::AnalogOutput, 1},
                                          {ModuleKind::DigitalInput, 0}};
  const std::vector<std::string> errors = TrySetSafeStates(d.tables, safe, list);
  // Results line up with the list by position, and an empty string means success.
  ASSERT_EQ(errors.size(), list.size());
  EXPECT_NE(errors[0].find("I2C ioctl"), std::string::npos) << errors[0];
  EXPECT_EQ(errors[1], "");
  EXPECT_EQ(errors[2], "");
  EXPECT_EQ(errors[3], "not an output module: digital-input 0");
  // Words travel low byte first: 0x8001 appears as 01 80, and 2.5 V as 00 40, which is 0x4000, a
  // quarter of the 16-bit range. ByBus puts the analog module's line ahead of the digital ones
  // although it is third in the list.
  EXPECT_EQ(testing_support::ByBus(d.TakeWire()),
            (Wire{"bus=1 W59[01 11] W59[02 F0 FF] W59[04 00 40] ok",
                  "bus=3 W20[00 00 00] W20[12 00 00] errno=121",
                  "bus=3 W21[00 00 00] W21[12 01 80] ok"}));
  EXPECT_EQ(d.rig.rack->DigitalOutputLatch(1), 0x8001);
  // The single-module call throws where TrySetSafeStates returns a text.
  EXPECT_THROW(SetSafeState(d.tables, safe, {ModuleKind::DigitalOutput, 0}), std::exception);
}

}  // namespace
}  // namespace rackfs
