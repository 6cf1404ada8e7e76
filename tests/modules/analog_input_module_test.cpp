/*
 * Checks the analog input driver against a simulated rack, by the values it returns and by the
 * requests it puts on the bus. A conversion is two requests with a pause between them: one writes
 * the configuration word that selects the channel, the other reads the result. Initialize uses
 * such a conversion as a probe and skips it once one has succeeded; a failed transfer brings the
 * probe back. Several tests therefore count requests or clear the transcript first.
 */
#include "modules/analog_input_module.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "modules/errors.h"
#include "test_buses.h"

namespace rackfs {
namespace {

using namespace std::chrono_literals;
using testing::SimulatedRack;

// Channel 2 has configuration word 0xE083, which goes to register 1 high byte first as E0 83. The
// result comes back in the same order, so 7F FF is 32767.
TEST(AnalogInputModuleTest, ConversionSelectsWaitsAndReads) {
  SimulatedRack rack(sim::RackBuilder().AnalogInput(1, {11, 22, 0x7FFF, 44}));
  AnalogInputModule module(rack.Bus(1), 1);
  AnalogInputModule::Channel& channel = module.GetChannel(2);
  EXPECT_EQ(module.PerformConversion(channel), 32767);

  const auto entries = rack.rack->Transcript();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(testing::WireTexts(entries),
            (std::vector<std::string>{"bus=1 W49[01 E0 83] ok", "bus=1 W49[00] R49[7F FF] ok"}));
  // The driver sleeps 35 ms between selecting and reading; a sleep never
  // returns early, so only the lower bound is checked.
  EXPECT_GE(entries[1].Time - entries[0].Time, 35ms);
}

// The channel number is added in steps of 0x1000 to 0xC083, so input 3 gives 0xF083 and the
// remaining bits stay as they are.
TEST(AnalogInputModuleTest, ConfigurationWordPerChannel) {
  const uint16_t words[] = {0xC083, 0xD083, 0xE083, 0xF083};
  AnalogInputModule::Channel channel;
  for (uint8_t input = 0; input < 4; ++input) {
    channel.Input = input;
    EXPECT_EQ(AnalogInputModule::ConfigurationWord(channel), words[input]) << int{input};
  }
}

TEST(AnalogInputModuleTest, ConversionTimeByDataRate) {
  const int64_t micros[] = {550030, 275030, 137530, 68780, 34407, 17630, 9292, 5147};
  AnalogInputModule::Channel channel;
  for (uint8_t rate = 0; rate < 8; ++rate) {
    channel.DataRate = rate;
    EXPECT_EQ(AnalogInputModule::GetConversionTimeMicroseconds(channel), micros[rate]) << int{rate};
  }
  // A rate outside 0 to 7 takes the time of rate 4, 34407 microseconds.
  channel.DataRate = 9;
  EXPECT_EQ(AnalogInputModule::GetConversionTimeMicroseconds(channel), 34407);
}

// Codes with the top bit set must not turn negative: 0x8000 is 32768 and 0xFFFE is 65534.
TEST(AnalogInputModuleTest, CodesAreUnsigned) {
  const uint16_t codes[] = {0x7FFF, 0xFFFE, 0x8000, 0x0000};
  SimulatedRack rack(sim::RackBuilder().AnalogInput(0, {codes[0], codes[1], codes[2], codes[3]}));
  AnalogInputModule module(rack.Bus(1), 0);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(module.PerformConversion(module.GetChannel(c)), codes[c]) << c;
  }
}

TEST(AnalogInputModuleTest, ValidateChannel) {
  for (int good : {0, 3}) EXPECT_NO_THROW(AnalogInputModule::ValidateChannel(good));
  for (int bad : {4, -1}) {
    try {
      AnalogInputModule::ValidateChannel(bad);
      // ADD_FAILURE records the missing exception and lets the loop go on to the next bad value,
      // where FAIL would leave the test.
      ADD_FAILURE() << bad;
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.ParamName(), "channel");
      EXPECT_EQ(e.ActualValue(), std::to_string(bad));
      EXPECT_STREQ(e.what(), "Channel must be between 0 and 3.");
    }
  }
}

TEST(AnalogInputModuleTest, InitializeProbesOnlyUntilAConversionSucceeds) {
  SimulatedRack rack(sim::RackBuilder().AnalogInput(0, {123, 0, 0, 0}));
  AnalogInputModule module(rack.Bus(1), 0);
  module.Initialize();
  module.Initialize();
  // Two requests are one conversion, so the second Initialize sent nothing.
  EXPECT_EQ(rack.Wire().size(), 2u);

  rack.rack->FailNext(1, 0x48, 1, EREMOTEIO);
  EXPECT_THROW(module.PerformConversion(module.GetChannel(1)), BusError);
  rack.rack->ClearTranscript();
  module.Initialize();
  // The new probe converts channel 0, although channel 1 was the one that failed, and reads its
  // 123 as 00 7B.
  EXPECT_EQ(rack.Wire(),
            (std::vector<std::string>{"bus=1 W48[01 C0 83] ok", "bus=1 W48[00] R48[00 7B] ok"}));
}

TEST(AnalogInputModuleTest, FailedConfigurationWriteEndsTheConversionAtOnce) {
  // Braces are needed here: with parentheses this line would declare a function. The rack has no
  // modules, so nothing answers at 0x4A.
  SimulatedRack rack{sim::RackBuilder()};
  AnalogInputModule module(rack.Bus(1), 2);
  try {
    module.Initialize();
    FAIL() << "no error raised";
  } catch (const BusError& e) {
    EXPECT_STREQ(e.what(),
                 "I2C ioctl write addr=0x4A reg=0x01 len=3 failed (errno 121): Remote I/O error");
  }
  // The single entry shows that no read follows a refused selection; it could only have returned
  // an older result.
  EXPECT_EQ(rack.Wire(), (std::vector<std::string>{"bus=1 W4A[01 C0 83] errno=121"}));
}

TEST(AnalogInputModuleTest, FailedReadRaisesAndTheProbeRunsAgain) {
  SimulatedRack rack(sim::RackBuilder().AnalogInput(0, {0, 500, 0, 0}));
  AnalogInputModule module(rack.Bus(1), 0);
  AnalogInputModule::Channel& channel = module.GetChannel(1);
  module.PerformConversion(channel);
  rack.rack->SetAnalogInputCode(0, 1, 600);
  // The second request from here is the read, so the selection still goes through and the error
  // names the write-read.
  rack.Bus(1).FailRequest(2, EREMOTEIO);
  try {
    module.PerformConversion(channel);
    FAIL() << "no error raised";
  } catch (const BusError& e) {
    EXPECT_STREQ(
        e.what(),
        "I2C ioctl write-read addr=0x48 reg=0x00 readlen=2 failed (errno 121): Remote I/O error");
  }
  // The failure cleared the flag: the probe runs again.
  rack.rack->ClearTranscript();
  module.Initialize();
  EXPECT_EQ(rack.Wire().size(), 2u);
}

}  // namespace
}  // namespace rackfs
