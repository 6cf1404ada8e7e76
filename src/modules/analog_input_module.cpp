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

// The converter runs at 128 samples a second (data-rate code 4): a period
// of 7813 us, and a conversion is read after four of them, with a tenth
// and 30 us to spare: 35 ms.
constexpr unsigned kDataRate = 4;
constexpr int64_t kPeriodMicroseconds = 7813;
constexpr int64_t kPeriodsToWait = 4;
constexpr int64_t kWaitMicroseconds =
    kPeriodMicroseconds * kPeriodsToWait + kPeriodMicroseconds * kPeriodsToWait / 10 + 30;
constexpr auto kConversionWait = std::chrono::milliseconds((kWaitMicroseconds + 999) / 1000);

// Single-shot conversion of one input against ground, ±6.144 V, at the data
// rate, comparator off.
constexpr uint16_t ConfigurationWord(int32_t channel) {
  const auto input = static_cast<unsigned>(channel) & 7u;
  return static_cast<uint16_t>(0xC000u | input << 12 | kDataRate << 5 | 0x0003u);
}

void ValidateChannel(int32_t channel) {
  if (static_cast<uint32_t>(channel) > 3) {
    throw ArgumentError("channel", "Channel must be between 0 and 3.", std::to_string(channel));
  }
}

}  // namespace

AnalogInputModule::AnalogInputModule(I2cBus& bus, uint8_t index)
    : bus_(bus), address_(ModuleAddress(KindInfo(kKind).BaseAddress, index)) {}

void AnalogInputModule::Initialize() {
  if (initialized_.load()) return;
  Convert(0);
}

uint16_t AnalogInputModule::Convert(int32_t channel) {
  const uint16_t word = ConfigurationWord(channel);
  const uint8_t configuration[2] = {static_cast<uint8_t>(word >> 8),
                                    static_cast<uint8_t>(word & 0xFF)};
  // The converter selects one input at a time: a second conversion started
  // during this one's wait would leave its input in the conversion register
  // by the time this one reads.
  std::lock_guard lock(mutex_);
  try {
    bus_.Write(address_, kConfigurationRegister, configuration);
    std::this_thread::sleep_for(kConversionWait);
    uint8_t code[2];
    bus_.WriteRead(address_, kConversionRegister, code);
    initialized_.store(true);
    // Unsigned: codes from 0x8000 up are 32768 to 65535, not negative.
    return static_cast<uint16_t>(code[0] << 8 | code[1]);
  } catch (...) {
    initialized_.store(false);
    throw;
  }
}

AnalogReading AnalogInputModule::ReadChannel(int32_t channel) {
  ValidateChannel(channel);
  const uint16_t raw = Convert(channel);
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

}  // namespace rackfs
