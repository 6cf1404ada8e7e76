/*
 * Checks the analog output driver against a simulated rack: scaling, refusal of bad arguments, the
 * bytes sent and the cache of last written codes. The module is not read back, so CachedRaw
 * answers from that cache, which may change only after a successful transfer. Every write request
 * carries the range setting ahead of the codes, so a module that restarted is set right by the
 * next write. The refusal tests share one table, and each entry must leave both the bus and the
 * cache untouched.
 */
#include "modules/analog_output_module.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "modules/errors.h"
#include "test_buses.h"

namespace rackfs {
namespace {

using testing::SimulatedRack;

struct RawCase {
  int32_t channel;
  uint16_t raw;
  const char* wire;
};

class AnalogOutputRawTest : public ::testing::TestWithParam<RawCase> {};

// The 12-bit code is shifted up by four bits and sent low byte first: 0x123 becomes 0x1230 and
// travels as 30 12. Channel 0 has register 2 and channel 1 register 4.
TEST_P(AnalogOutputRawTest, SendsTheCodeLeftAlignedLowByteFirst) {
  const RawCase& c = GetParam();
  SimulatedRack rack(sim::RackBuilder().AnalogOutput(0));
  AnalogOutputModule module(rack.Bus(1), 0);
  module.WriteRaw(c.channel, c.raw);
  // The range set-up goes first in the code's own request.
  EXPECT_EQ(rack.Wire(), (std::vector<std::string>{c.wire}));
  EXPECT_EQ(rack.rack->AnalogOutputRange(0), 0x11);
  EXPECT_EQ(module.CachedRaw(c.channel), c.raw);
  EXPECT_EQ(rack.rack->AnalogOutputCode(0, c.channel), c.raw);
  // The simulated output voltage depends on the range as well as the code, so this would catch a
  // correct code sent under the wrong range.
  EXPECT_DOUBLE_EQ(rack.rack->AnalogOutputVolts(0, c.channel), c.raw * 10.0 / 4095);
}

INSTANTIATE_TEST_SUITE_P(Codes, AnalogOutputRawTest,
                         ::testing::Values(RawCase{0, 4095, "bus=1 W58[01 11] W58[02 F0 FF] ok"},
                                           RawCase{1, 0x123, "bus=1 W58[01 11] W58[04 30 12] ok"},
                                           RawCase{0, 0, "bus=1 W58[01 11] W58[02 00 00] ok"}));

TEST(AnalogOutputModuleTest, ChannelsReadZeroUntilWritten) {
  SimulatedRack rack(sim::RackBuilder().AnalogOutput(1));
  AnalogOutputModule module(rack.Bus(1), 1);
  EXPECT_EQ(module.CachedRaw(0), 0);
  EXPECT_EQ(module.CachedRaw(1), 0);
  // Reading the cache causes no bus traffic, even before the first write.
  EXPECT_TRUE(rack.Wire().empty());
}

// 5 V is 5 * 4095 / 10 = 2047.5, exactly between two codes, and goes to the even one, 2048.
// Converted back it is 20480 / 4095, about 5.0012 V, so a written voltage is not always read back
// exactly.
TEST(AnalogOutputModuleTest, VoltsBecomeTheNearestCodeTiesToEven) {
  SimulatedRack rack(sim::RackBuilder().AnalogOutput(0));
  AnalogOutputModule module(rack.Bus(1), 0);
  module.WriteVolts(1, 5.0);
  EXPECT_EQ(module.CachedRaw(1), 2048);
  EXPECT_EQ(rack.rack->AnalogOutputCode(0, 1), 2048);
  EXPECT_DOUBLE_EQ(AnalogOutputModule::RawToVolts(module.CachedRaw(1)), 20480.0 / 4095);
}

TEST(AnalogOutputModuleTest, Scaling) {
  const struct {
    double volts;
    uint16_t raw;
  } cases[] = {{10.0, 4095}, {5.0, 2048}, {2.5, 1024}, {0.001, 0}, {-0.0, 0}, {0.0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(AnalogOutputModule::VoltsToRaw(c.volts), c.raw) << c.volts;
  }
  EXPECT_EQ(AnalogOutputModule::RawToVolts(0), 0.0);
  EXPECT_EQ(AnalogOutputModule::RawToVolts(4095), 10.0);
  EXPECT_EQ(AnalogOutputModule::RawToVolts(2048), 20480.0 / 4095);
}

// Values outside what validation lets through must not reach an undefined
// conversion.
TEST(AnalogOutputModuleTest, VoltsToRawOfUnvalidatedValuesIsDefined) {
  // In C++ converting a NaN or an out-of-range double to an integer is undefined. All of these
  // give 0, including 1e300, so values that are too large are not clamped to 4095.
  for (double v : {std::numeric_limits<double>::quiet_NaN(),
                   std::numeric_limits<double>::infinity(), -1e300, 1e300}) {
    EXPECT_EQ(AnalogOutputModule::VoltsToRaw(v), 0) << v;
  }
}

// One refused call and the exception it must raise. The call is stored as a function so that
// writes in either unit and cache reads can share the table.
struct RefusalCase {
  const char* name;
  std::function<void(AnalogOutputModule&)> call;
  const char* param;
  // The refused value as text, the form in which the exception carries it, which lets nan and inf
  // be compared like numbers.
  const char* value;
  const char* message;
};

// NaN and the infinities have their own entries because a range check can miss NaN: it is neither
// below 0 nor above 10, so testing for those two conditions alone would let it through.
const RefusalCase kRefusals[] = {
    {"Raw4096", [](AnalogOutputModule& m) { m.WriteRaw(0, 4096); }, "value", "4096",
     "Raw values must be between 0 and 4095."},
    {"VoltsAboveTen", [](AnalogOutputModule& m) { m.WriteVolts(0, 10.5); }, "volts", "10.5",
     "Volts must be between 0 and 10."},
    {"VoltsNegative", [](AnalogOutputModule& m) { m.WriteVolts(0, -0.1); }, "volts", "-0.1",
     "Volts must be between 0 and 10."},
    {"VoltsNaN",
     [](AnalogOutputModule& m) { m.WriteVolts(0, std::numeric_limits<double>::quiet_NaN()); },
     "volts", "nan", "Volts must be between 0 and 10."},
    {"VoltsInfinite",
     [](AnalogOutputModule& m) { m.WriteVolts(1, std::numeric_limits<double>::infinity()); },
     "volts", "inf", "Volts must be between 0 and 10."},
    {"VoltsMinusInfinite",
     [](AnalogOutputModule& m) { m.WriteVolts(1, -std::numeric_limits<double>::infinity()); },
     "volts", "-inf", "Volts must be between 0 and 10."},
    {"WriteChannel2", [](AnalogOutputModule& m) { m.WriteRaw(2, 1); }, "channel", "2",
     "Channel must be 0 or 1."},
    {"VoltsChannelMinus1", [](AnalogOutputModule& m) { m.WriteVolts(-1, 1.0); }, "channel", "-1",
     "Channel must be 0 or 1."},
    {"ReadBackChannel2", [](AnalogOutputModule& m) { m.CachedRaw(2); }, "channel", "2",
     "Channel must be 0 or 1."},
};

class AnalogOutputRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(AnalogOutputRefusalTest, RefusesAndSendsNothing) {
  const RefusalCase& c = GetParam();
  SimulatedRack rack(sim::RackBuilder().AnalogOutput(0));
  AnalogOutputModule module(rack.Bus(1), 0);
  try {
    c.call(module);
    FAIL() << "accepted";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.ParamName(), c.param);
    EXPECT_EQ(e.ActualValue(), std::string(c.value));
    EXPECT_STREQ(e.what(), c.message);
  }
  // No message at all may have been sent, not even the range setting that precedes a code, so
  // arguments have to be checked before a request is built.
  EXPECT_TRUE(rack.Wire().empty());
  EXPECT_EQ(module.CachedRaw(0), 0);
  EXPECT_EQ(module.CachedRaw(1), 0);
}

// The generator gives each case its own name in test reports; googletest requires these names to
// be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Validation, AnalogOutputRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The failing request holds the range setting and the code, and the error must name register 4,
// the code write the caller asked for, and not register 1.
TEST(AnalogOutputModuleTest, FailedWriteKeepsTheCacheAndNamesTheCodeWrite) {
  SimulatedRack rack(sim::RackBuilder().AnalogOutput(5));
  AnalogOutputModule module(rack.Bus(1), 5);
  module.WriteRaw(1, 100);
  rack.rack->FailNext(1, 0x5D, 1, EREMOTEIO);
  try {
    module.WriteRaw(1, 200);
    FAIL() << "no error raised";
  } catch (const BusError& e) {
    EXPECT_STREQ(e.what(),
                 "I2C ioctl write addr=0x5D reg=0x04 len=3 failed (errno 121): Remote I/O error");
  }
  // The module never took 200, so the cache must still hold 100. The following write of 300,
  // 0x12C, goes out as C0 12 with the range setting in front again.
  EXPECT_EQ(module.CachedRaw(1), 100);
  rack.rack->ClearTranscript();
  module.WriteRaw(1, 300);
  EXPECT_EQ(rack.Wire(), (std::vector<std::string>{"bus=1 W5D[01 11] W5D[04 C0 12] ok"}));
  EXPECT_EQ(module.CachedRaw(1), 300);
}

// Both channels in one request: taken together, or (failing) neither is
// cached.
TEST(AnalogOutputModuleTest, BothChannelsGoInOneRequestAndAreCachedTogether) {
  SimulatedRack rack(sim::RackBuilder().AnalogOutput(5));
  AnalogOutputModule module(rack.Bus(1), 5);
  module.WriteEveryChannelRaw(std::array<uint16_t, 2>{4095, 0x123});
  EXPECT_EQ(rack.Wire(),
            (std::vector<std::string>{"bus=1 W5D[01 11] W5D[02 F0 FF] W5D[04 30 12] ok"}));
  EXPECT_EQ(module.CachedRaw(0), 4095);
  EXPECT_EQ(module.CachedRaw(1), 0x123);

  rack.rack->FailNext(1, 0x5D, 1, EIO);
  rack.rack->ClearTranscript();
  try {
    module.WriteEveryChannelRaw(std::array<uint16_t, 2>{0, 0});
    FAIL() << "no error raised";
  } catch (const BusError& e) {
    // With two codes in the request, the error names the first one's register, 2.
    EXPECT_STREQ(e.what(),
                 "I2C ioctl write addr=0x5D reg=0x02 len=3 failed (errno 5): Input/output error");
  }
  EXPECT_EQ(module.CachedRaw(0), 4095);
  EXPECT_EQ(module.CachedRaw(1), 0x123);
  // A single code above 4095 refuses the whole call, and so does an array that does not hold one
  // code for each of the two channels.
  EXPECT_THROW(module.WriteEveryChannelRaw(std::array<uint16_t, 2>{4096, 0}), ArgumentError);
  EXPECT_THROW(module.WriteEveryChannelRaw(std::array<uint16_t, 1>{0}), ArgumentError);
}

// A module that lost power comes back in its power-on range, and nothing on
// the bus says so. With no failed transfer in between, the next write must
// still land in the 0 to 10 V range.
TEST(AnalogOutputModuleTest, ModuleThatRestartedUnnoticedGetsItsRangeWithTheNextWrite) {
  SimulatedRack rack(sim::RackBuilder().AnalogOutput(0));
  AnalogOutputModule module(rack.Bus(1), 0);
  module.Initialize();
  module.WriteRaw(0, 4095);
  // Unplugging and plugging in again stands for a loss of power: the simulated module forgets its
  // range while the driver object knows nothing of it.
  rack.rack->Unplug(sim::ModuleKind::AnalogOutput, 0);
  rack.rack->Plug(sim::ModuleKind::AnalogOutput, 0);
  // Without this precondition the test would prove nothing, since the range could simply have
  // survived the restart.
  ASSERT_NE(rack.rack->AnalogOutputRange(0), 0x11) << "powered up fresh";
  module.WriteRaw(1, 2048);
  EXPECT_EQ(rack.rack->AnalogOutputRange(0), 0x11);
  EXPECT_DOUBLE_EQ(rack.rack->AnalogOutputVolts(0, 1), 2048 * 10.0 / 4095);
}

// Initialize sends the range setting alone, so here the error does name register 1, with a length
// of 2: the register byte and one value.
TEST(AnalogOutputModuleTest, FailedSetUpNamesIt) {
  SimulatedRack rack{sim::RackBuilder()};
  AnalogOutputModule module(rack.Bus(1), 0);
  try {
    module.Initialize();
    FAIL() << "no error raised";
  } catch (const BusError& e) {
    EXPECT_STREQ(e.what(),
                 "I2C ioctl write addr=0x58 reg=0x01 len=2 failed (errno 121): Remote I/O error");
  }
}

}  // namespace
}  // namespace rackfs
