/*
 * Measures one input at a time: a configuration word starts a conversion, the thread sleeps for a
 * computed time, and the result is read back as a 16-bit code. ReadChannel and Initialize both go
 * through PerformConversion, whose lock spans all three steps, so a read of one channel waits for
 * a conversion running on another.
 */
#include "modules/analog_input_module.h"

#include <chrono>
#include <string>
#include <thread>

#include "modules/errors.h"
#include "modules/i2c_bus.h"
#include "modules/module_address.h"

namespace rackfs {

namespace {

constexpr uint8_t kConversionRegister = 0x00;
constexpr uint8_t kConfigurationRegister = 0x01;

// One conversion period per data-rate code, in microseconds.
constexpr int64_t kPeriodMicroseconds[] = {125000, 62500, 31250, 15625, 7813, 4000, 2105, 1163};
constexpr int64_t kDefaultPeriodMicroseconds = 7813;
// A conversion is read after four periods have passed.
constexpr int64_t kPeriodsToWait = 4;

}  // namespace

AnalogInputModule::AnalogInputModule(I2cBus& bus, uint8_t index)
    : bus_(bus), address_(ModuleAddress(KindInfo(kKind).BaseAddress, index)) {
  for (size_t c = 0; c < channels_.size(); ++c) {
    channels_[c].Input = static_cast<uint8_t>(c);
  }
}

void AnalogInputModule::Initialize() {
  // Tested without the lock, so two threads may both probe; their conversions then simply run one
  // after the other.
  if (initialized_.load()) return;
  PerformConversion(channels_[0]);
}

uint16_t AnalogInputModule::PerformConversion(Channel& channel) {
  // The converter selects one input at a time: a second conversion started
  // during this one's wait would leave its input in the conversion register
  // by the time this one reads.
  std::lock_guard lock(mutex_);
  try {
    StartConversion(channel);
    WaitForConversion(channel);
    const uint16_t code = ReadConversion();
    initialized_.store(true);
    return code;
  } catch (...) {
    // Clearing the flag makes the next Initialize probe the module again instead of returning
    // early.
    initialized_.store(false);
    throw;
  }
}

AnalogReading AnalogInputModule::ReadChannel(int32_t channel) {
  // Must come first, because GetChannel indexes the array without a bounds check.
  ValidateChannel(channel);
  const uint16_t raw = PerformConversion(GetChannel(channel));
  return {raw, RawToVolts(raw), RawToAmps(raw)};
}

double AnalogInputModule::RawToVolts(uint16_t raw) {
  // Code 32767 gives 6.144 * 2 = 12.288 V.
  return ((raw * 6.144) / 32767.0) * 2.0;
}

double AnalogInputModule::RawToAmps(uint16_t raw) {
  // Code 32767 gives 12.288 / 250 * 0.5 = 0.024576 A.
  return (((raw * 6.144) / 32767.0) * 2.0 / 250.0) * 0.5;
}

uint16_t AnalogInputModule::ConfigurationWord(const Channel& channel) {
  const unsigned input = channel.Input & 7u;
  const unsigned rate = channel.DataRate & 7u;
  // Input 2 at rate code 4 gives 0xC000 | 0x2000 | 0x0080 | 0x0003 = 0xE083, which StartConversion
  // sends high byte first as 0xE0, 0x83.
  return static_cast<uint16_t>(0xC000u | input << 12 | rate << 5 | 0x0003u);
}

void AnalogInputModule::StartConversion(const Channel& channel) {
  const uint16_t word = ConfigurationWord(channel);
  const uint8_t bytes[2] = {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word & 0xFF)};
  bus_.Write(address_, kConfigurationRegister, bytes);
}

int64_t AnalogInputModule::GetConversionTimeMicroseconds(const Channel& channel) {
  const int64_t period = channel.DataRate < std::size(kPeriodMicroseconds)
                             ? kPeriodMicroseconds[channel.DataRate]
                             : kDefaultPeriodMicroseconds;
  const int64_t total = period * kPeriodsToWait;
  // Adds a tenth and 30 microseconds as margin: rate code 4 gives 7813 * 4 = 31252, then 31252 +
  // 3125 + 30 = 34407.
  return total + total / 10 + 30;
}

void AnalogInputModule::WaitForConversion(const Channel& channel) const {
  const int64_t micros = GetConversionTimeMicroseconds(channel);
  if (micros <= 0) return;
  // Rounds up so that the sleep is never shorter than the computed time: 34407 microseconds become
  // 35 ms.
  int64_t millis = (micros + 999) / 1000;
  if (millis <= 1) millis = 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(millis));
}

uint16_t AnalogInputModule::ReadConversion() {
  uint8_t bytes[2];
  bus_.WriteRead(address_, kConversionRegister, bytes);
  // Unsigned: codes from 0x8000 up are 32768 to 65535, not negative.
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

void AnalogInputModule::ValidateChannel(int32_t channel) {
  // The cast turns negative numbers into large ones (-1 becomes 4294967295), so one comparison
  // rejects both ends.
  if (static_cast<uint32_t>(channel) > 3) {
    throw ArgumentError("channel", "Channel must be between 0 and 3.", std::to_string(channel));
  }
}

}  // namespace rackfs
