/*
 * Checks the analog input driver against a simulated rack by the requests it puts on the wire. A
 * conversion is two requests: a write to register 01 that selects the channel and, after a wait, a
 * two-byte read from register 00. Initialize runs such a conversion as a probe and skips it once
 * one has succeeded; a failed request makes it probe again. The error tests make either request
 * fail and compare the exception's text.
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

TEST(AnalogInputModuleTest, ConversionSelectsWaitsAndReads) {
  // Module 1 answers at 0x49, one above the first address. The four codes differ, so reading the
  // wrong channel would show, and 0x7FFF arrives high byte first.
  SimulatedRack rack(sim::RackBuilder().AnalogInput(1, {11, 22, 0x7FFF, 44}));
  AnalogInputModule module(rack.Bus(1), 1);
  EXPECT_EQ(module.ReadChannel(2).Raw, 32767);

  const auto entries = rack.rack->Transcript();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(testing::WireTexts(entries),
            (std::vector<std::string>{"bus=1 W49[01 E0 83] ok", "bus=1 W49[00] R49[7F FF] ok"}));
  // The driver sleeps 35 ms between selecting and reading; a sleep never
  // returns early, so only the lower bound is checked.
  EXPECT_GE(entries[1].Time - entries[0].Time, 35ms);
}

// Each channel selects its own input; codes from 0x8000 up are unsigned.
TEST(AnalogInputModuleTest, EachChannelSelectsItsInput) {
  // Read as signed 16-bit numbers, 0x8000 would turn into -32768 and 0xFFFE into -2.
  const uint16_t codes[] = {0x7FFF, 0xFFFE, 0x8000, 0x0000};
  SimulatedRack rack(sim::RackBuilder().AnalogInput(0, {codes[0], codes[1], codes[2], codes[3]}));
  AnalogInputModule module(rack.Bus(1), 0);
  // The first byte carries the channel and rises by 0x10 from one to the next.
  const char* selections[] = {"C0 83", "D0 83", "E0 83", "F0 83"};
  for (int c = 0; c < 4; ++c) {
    // Puts this channel's select request at index 0, where the last check looks for it.
    rack.rack->ClearTranscript();
    const AnalogReading reading = module.ReadChannel(c);
    EXPECT_EQ(reading.Raw, codes[c]) << c;
    EXPECT_EQ(reading.Volts, AnalogInputModule::RawToVolts(codes[c])) << c;
    EXPECT_EQ(reading.Amps, AnalogInputModule::RawToAmps(codes[c])) << c;
    ASSERT_FALSE(rack.Wire().empty()) << c;
    EXPECT_EQ(rack.Wire()[0], std::string("bus=1 W48[01 ") + selections[c] + "] ok") << c;
  }
}

TEST(AnalogInputModuleTest, AChannelOutsideItsFourTouchesNoBus) {
  SimulatedRack rack(sim::RackBuilder().AnalogInput(0));
  AnalogInputModule module(rack.Bus(1), 0);
  for (int bad : {4, -1}) {
    try {
      module.ReadChannel(bad);
      // Lets the loop go on to the next value, where FAIL would leave the test.
      ADD_FAILURE() << bad;
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.ParamName(), "channel");
      EXPECT_EQ(e.ActualValue(), std::to_string(bad));
      EXPECT_STREQ(e.what(), "Channel must be between 0 and 3.");
    }
  }
  EXPECT_EQ(rack.Wire(), std::vector<std::string>{});
}

TEST(AnalogInputModuleTest, InitializeProbesOnlyUntilAConversionSucceeds) {
  SimulatedRack rack(sim::RackBuilder().AnalogInput(0, {123, 0, 0, 0}));
  AnalogInputModule module(rack.Bus(1), 0);
  module.Initialize();
  module.Initialize();
  EXPECT_EQ(rack.Wire().size(), 2u);

  // One failed request undoes the earlier success. The next probe asks channel 0, not the channel
  // that failed, and reads 123 as 00 7B.
  rack.rack->FailNext(1, 0x48, 1, EREMOTEIO);
  EXPECT_THROW(module.ReadChannel(1), BusError);
  rack.rack->ClearTranscript();
  module.Initialize();
  EXPECT_EQ(rack.Wire(),
            (std::vector<std::string>{"bus=1 W48[01 C0 83] ok", "bus=1 W48[00] R48[00 7B] ok"}));
}

TEST(AnalogInputModuleTest, FailedConfigurationWriteEndsTheConversionAtOnce) {
  // Nothing answers at 0x4A, the address of module 2. The single wire entry shows that the read
  // isn't tried.
  SimulatedRack rack{sim::RackBuilder()};
  AnalogInputModule module(rack.Bus(1), 2);
  try {
    module.Initialize();
    FAIL() << "no error raised";
  } catch (const BusError& e) {
    EXPECT_STREQ(e.what(),
                 "I2C ioctl write addr=0x4A reg=0x01 len=3 failed (errno 121): Remote I/O error");
  }
  EXPECT_EQ(rack.Wire(), (std::vector<std::string>{"bus=1 W4A[01 C0 83] errno=121"}));
}

TEST(AnalogInputModuleTest, FailedReadRaisesAndTheProbeRunsAgain) {
  SimulatedRack rack(sim::RackBuilder().AnalogInput(0, {0, 500, 0, 0}));
  AnalogInputModule module(rack.Bus(1), 0);
  module.ReadChannel(1);
  rack.rack->SetAnalogInputCode(0, 1, 600);
  // Counted from here, request one is the select and request two the read, so the error names the
  // write-read.
  rack.Bus(1).FailRequest(2, EREMOTEIO);
  try {
    module.ReadChannel(1);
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
