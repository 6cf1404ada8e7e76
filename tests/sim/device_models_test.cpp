/*
 * Checks the register behaviour of the simulated devices by handing each model the bytes of a bus
 * write and reading bytes back. For the digital output and the analog models the first byte
 * written selects a register and the rest is data; the digital input model has no such byte, and
 * its data goes straight to the ports. Time is passed in as an argument, so conversion delays are
 * tested without waiting. One test goes through a whole rack instead, to show that the rack
 * supplies the time from its clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "sim/analog_input_model.h"
#include "sim/analog_output_model.h"
#include "sim/digital_input_model.h"
#include "sim/digital_output_model.h"
#include "sim/rack.h"

namespace rackfs::sim {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// For calls whose outcome does not depend on time.
constexpr SimClock::Duration kNow{0};

// The buffer starts as 0xEE, so a byte the model fails to fill shows up as 0xEE and not as a
// plausible zero.
Bytes ReadFrom(DeviceModel& model, size_t length, SimClock::Duration now = kNow) {
  Bytes bytes(length, 0xEE);
  model.Read(bytes, now);
  return bytes;
}

TEST(DigitalOutputModelTest, RegistersAutoIncrementAndThePointerPersists) {
  DigitalOutputModel model;
  EXPECT_EQ(model.Direction(), 0xFFFF);
  // Register 0x00 takes 0x0F and the next one 0x00, giving 0x000F with the low byte first. A set
  // bit means input.
  model.Write(Bytes{0x00, 0x0F, 0x00}, kNow);  // lines 0 to 3 stay inputs
  EXPECT_EQ(model.Direction(), 0x000F);
  model.Write(Bytes{0x12, 0xFF, 0x81}, kNow);
  EXPECT_EQ(model.Latch(), 0x81FF);
  // Input lines read high, output lines their latch.
  model.Write(Bytes{0x12}, kNow);
  EXPECT_EQ(ReadFrom(model, 2), (Bytes{0xFF, 0x81}));
  // A read with no write before it continues after the last byte read:
  // the latch registers follow the port registers.
  EXPECT_EQ(ReadFrom(model, 2), (Bytes{0xFF, 0x81}));
  model.SetPulledLow(0x0011);
  model.Write(Bytes{0x12}, kNow);
  EXPECT_EQ(ReadFrom(model, 2), (Bytes{0xFE, 0x81}));  // line 4 is an output
  // Past the last register the pointer wraps to the first.
  model.Write(Bytes{0x15}, kNow);
  // 0x15 holds the high latch byte, 0x81; the second byte comes from register 0x00, the low
  // direction byte 0x0F.
  EXPECT_EQ(ReadFrom(model, 2), (Bytes{0x81, 0x0F}));
  model.PowerUp();
  EXPECT_EQ(model.Direction(), 0xFFFF);
  EXPECT_EQ(model.Latch(), 0x0000);
}

// The first byte goes to the low port, the second to the high port, the third to the low port
// again. So 12 34 56 78 ends as 0x7856, and a single 0x00 leaves the high port at its power-on
// 0xFF.
TEST(DigitalInputModelTest, WriteBytesAlternateBetweenThePorts) {
  const struct {
    Bytes written;
    uint16_t latch;
  } cases[] = {
      {{0x00}, 0xFF00},
      {{0x00, 0xFF, 0xFF}, 0xFFFF},
      {{0x12, 0x34}, 0x3412},
      {{0x12, 0x34, 0x56, 0x78}, 0x7856},
  };
  for (const auto& c : cases) {
    DigitalInputModel model;
    model.Write(c.written, kNow);
    EXPECT_EQ(model.Latch(), c.latch);
  }
}

// A pin reads as its latch bit ANDed with its outside level. With levels 0xFEFE and a low latch of
// 0x7F the low port gives 0x7E, and a third byte read starts over at the low port. Power-up resets
// the latch but not the levels, which belong to the outside.
TEST(DigitalInputModelTest, PinReadsLowWhenDrivenOrPulledLow) {
  DigitalInputModel model(0xFFFF);
  EXPECT_EQ(ReadFrom(model, 2), (Bytes{0xFF, 0xFF}));
  model.SetLevels(0xFEFE);
  EXPECT_EQ(ReadFrom(model, 2), (Bytes{0xFE, 0xFE}));
  model.Write(Bytes{0x7F, 0xFF}, kNow);
  EXPECT_EQ(ReadFrom(model, 3), (Bytes{0x7E, 0xFE, 0x7E}));
  model.PowerUp();
  EXPECT_EQ(model.Latch(), 0xFFFF);
  EXPECT_EQ(model.Levels(), 0xFEFE);
}

TEST(AnalogOutputModelTest, CodesAreLeftAlignedLowByteFirstAndRangeScalesVolts) {
  AnalogOutputModel model;
  // F0 FF is the word 0xFFF0; shifted right by 4 it gives the full-scale code 4095.
  model.Write(Bytes{0x02, 0xF0, 0xFF}, kNow);
  model.Write(Bytes{0x04, 0x3F, 0x12}, kNow);  // the low 4 bits do not count
  EXPECT_EQ(model.Code(0), 4095);
  EXPECT_EQ(model.Code(1), 0x123);
  EXPECT_DOUBLE_EQ(model.Volts(0), 5.0);  // power-on range: 0 to 5 V
  model.Write(Bytes{0x01, 0x11}, kNow);
  EXPECT_DOUBLE_EQ(model.Volts(0), 10.0);
  EXPECT_DOUBLE_EQ(model.Volts(1), 0x123 * 10.0 / 4095);
  // Only the upper digit changes from 0x11, and channel 1 drops back to 5 V, so that digit holds
  // its range.
  model.Write(Bytes{0x01, 0x01}, kNow);
  EXPECT_DOUBLE_EQ(model.Volts(1), 0x123 * 5.0 / 4095);
  // Both channels in one write.
  model.Write(Bytes{0x02, 0x10, 0x00, 0x20, 0x00}, kNow);
  EXPECT_EQ(model.Code(0), 1);
  EXPECT_EQ(model.Code(1), 2);
}

TEST(AnalogInputModelTest, RegistersTravelHighByteFirst) {
  AnalogInputModel model({0x1234, 0, 0, 0});
  model.Write(Bytes{0x01}, kNow);
  EXPECT_EQ(ReadFrom(model, 2), (Bytes{0x85, 0x83}));
  model.Write(Bytes{0x02, 0x12, 0x34}, kNow);
  EXPECT_EQ(ReadFrom(model, 2), (Bytes{0x12, 0x34}));
  // The conversion register cannot be written.
  model.Write(Bytes{0x00, 0xAB, 0xCD}, kNow);
  // Neither the written 0xABCD nor the 0x1234 at input 0 appears, because no single input has been
  // selected yet.
  EXPECT_EQ(ReadFrom(model, 2), (Bytes{0x00, 0x00}));  // differential power-on input
}

// The conversion register switches to a newly selected input one period at
// the configured data rate after the configuration write, not before.
TEST(AnalogInputModelTest, NewInputAppearsAfterOneConversionPeriod) {
  // The rate goes into the top three bits of the low configuration byte: rate 4 gives 4 << 5 | 3 =
  // 0x83, the value other tests use for a 7813 us period.
  const struct {
    uint8_t rate;
    SimClock::Duration period;
  } cases[] = {{0, 125000us}, {1, 62500us}, {2, 31250us}, {3, 15625us},
               {4, 7813us},   {5, 4000us},  {6, 2105us},  {7, 1163us}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.rate});
    AnalogInputModel model({100, 200, 300, 400});
    const SimClock::Duration t0 = 1s;
    // 0xC0 selects input 0 and 0xF0 input 3. The first selection is given a full period to settle,
    // so that 100 is a known old result before the switch.
    model.Write(Bytes{0x01, 0xC0, static_cast<uint8_t>(c.rate << 5 | 3)}, t0);
    EXPECT_EQ(model.ConversionResult(t0 + c.period), 100);
    const SimClock::Duration t1 = 2s;
    model.Write(Bytes{0x01, 0xF0, static_cast<uint8_t>(c.rate << 5 | 3)}, t1);
    EXPECT_EQ(model.ConversionResult(t1), 100);
    EXPECT_EQ(model.ConversionResult(t1 + c.period - 1us), 100);
    // The new result is there at exactly one period, while a microsecond earlier the old one still
    // stands.
    EXPECT_EQ(model.ConversionResult(t1 + c.period), 400);
  }
}

// Input 1 is selected at 20 ms and would be ready at 27.813 ms, but input 2 replaces it at 25 ms.
// At 29 ms the result is therefore still input 0's, and at 32.813 ms it goes straight to input 2's
// 300.
TEST(AnalogInputModelTest, ReselectingBeforeTheResultAbandonsTheFirstSelection) {
  AnalogInputModel model({100, 200, 300, 400});
  model.Write(Bytes{0x01, 0xC0, 0x83}, 0s);
  EXPECT_EQ(model.ConversionResult(10ms), 100);
  model.Write(Bytes{0x01, 0xD0, 0x83}, 20ms);
  model.Write(Bytes{0x01, 0xE0, 0x83}, 25ms);
  EXPECT_EQ(model.ConversionResult(29ms), 100);
  EXPECT_EQ(model.ConversionResult(25ms + 7813us), 300);
}

TEST(AnalogInputModelTest, RackTimesConversionsWithItsClock) {
  auto clock = std::make_shared<ManualClock>();
  auto rack = RackBuilder().WithClock(clock).AnalogInput(0, {10, 20, 30, 40}).Build();
  auto convert = [&](uint8_t high) {
    Bytes config{0x01, high, 0x83};
    i2c_msg write{0x48, 0, 3, config.data()};
    EXPECT_EQ(rack->Bus(1).Transfer(&write, 1), 1);
  };
  // Sets the pointer to the conversion register and reads it in one request, then joins the two
  // bytes high byte first.
  auto read = [&] {
    uint8_t pointer = 0;
    uint8_t result[2] = {};
    i2c_msg messages[2] = {{0x48, 0, 1, &pointer}, {0x48, I2C_M_RD, 2, result}};
    EXPECT_EQ(rack->Bus(1).Transfer(messages, 2), 2);
    return static_cast<uint16_t>(result[0] << 8 | result[1]);
  };
  convert(0xC0);
  clock->Advance(8ms);
  EXPECT_EQ(read(), 10);
  convert(0xD0);
  // The manual clock has not moved since the new selection, so the old input is still seen; 8 ms
  // then covers the 7.813 ms period.
  EXPECT_EQ(read(), 10);
  clock->Advance(8ms);
  EXPECT_EQ(read(), 20);
  // Changing the code of the input already selected shows at once, with no new conversion period
  // to wait for.
  rack->SetAnalogInputCode(0, 1, 21);
  EXPECT_EQ(read(), 21);
}

// The code is volts * 32767 / 12.288, rounded to the nearest: 3.072 V gives 8191.75 and so 8192.
// Negative volts clamp to 0, and 30 V, which would give about 79998, clamps to 65535.
TEST(AnalogInputModelTest, VoltsBecomeTheCodeTheDaemonScalesBack) {
  const struct {
    double volts;
    uint16_t code;
  } cases[] = {{0.0, 0}, {-1.0, 0}, {12.288, 32767}, {3.072, 8192}, {1.0, 2667}, {30.0, 65535}};
  for (const auto& c : cases) {
    EXPECT_EQ(Rack::AnalogInputCodeForVolts(c.volts), c.code) << c.volts;
  }
}

}  // namespace
}  // namespace rackfs::sim
