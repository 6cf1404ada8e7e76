#include "modules/analog_output_module.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include "common/plain_decimal.h"
#include "modules/errors.h"
#include "modules/i2c_bus.h"
#include "modules/module_address.h"

namespace rackfs {

namespace {

constexpr uint8_t kRangeRegister = 0x01;
// Both channels in the 0 to 10 V range.
constexpr uint8_t kRangeZeroToTen[] = {0x11};
constexpr I2cBus::Preamble kSetUp{kRangeRegister, kRangeZeroToTen};

uint8_t ChannelRegister(int32_t channel) {
  return static_cast<uint8_t>(2 + 2 * channel);
}

// The 12-bit code left-aligned in 16 bits, low byte first.
std::array<uint8_t, 2> ValueBytes(uint16_t raw) {
  const auto word = static_cast<uint16_t>(raw << 4);
  return {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
}

}  // namespace

AnalogOutputModule::AnalogOutputModule(I2cBus& bus, uint8_t index)
    : bus_(bus), address_(ModuleAddress(KindInfo(kKind).BaseAddress, index)) {}

void AnalogOutputModule::Initialize() {
  std::lock_guard lock(mutex_);
  bus_.Write(address_, kSetUp.Register, kSetUp.Data);
}

void AnalogOutputModule::WriteRaw(int32_t channel, uint16_t raw) {
  ValidateChannel(channel);
  ValidateRawValue(raw);
  const std::array<uint8_t, 2> bytes = ValueBytes(raw);
  // The transfer and the cache store under one hold of the lock, so the
  // cache never shows a value other than the one the module last received.
  std::lock_guard lock(mutex_);
  bus_.Write(address_, kSetUp, ChannelRegister(channel), bytes);
  cached_raw_[static_cast<size_t>(channel)] = raw;
}

void AnalogOutputModule::WriteEveryChannelRaw(std::span<const uint16_t> raw) {
  if (raw.size() != cached_raw_.size()) {
    throw ArgumentError("raw", "Both channels' codes are wanted.", std::to_string(raw.size()));
  }
  for (const uint16_t code : raw) ValidateRawValue(code);
  std::array<std::array<uint8_t, 2>, 2> bytes;
  std::array<I2cBus::RegisterWrite, 2> writes{};
  for (size_t c = 0; c < raw.size(); ++c) {
    bytes[c] = ValueBytes(raw[c]);
    writes[c] = {ChannelRegister(static_cast<int32_t>(c)), bytes[c]};
  }
  std::lock_guard lock(mutex_);
  bus_.Write(address_, kSetUp, writes);
  std::copy(raw.begin(), raw.end(), cached_raw_.begin());
}

void AnalogOutputModule::WriteEveryChannelVolts(std::span<const double> volts) {
  std::array<uint16_t, 2> raw{};
  if (volts.size() != raw.size()) {
    throw ArgumentError("volts", "Both channels' volts are wanted.", std::to_string(volts.size()));
  }
  for (size_t c = 0; c < raw.size(); ++c) {
    ValidateVolts(volts[c]);
    raw[c] = VoltsToRaw(volts[c]);
  }
  WriteEveryChannelRaw(raw);
}

void AnalogOutputModule::WriteVolts(int32_t channel, double volts) {
  ValidateChannel(channel);
  ValidateVolts(volts);
  WriteRaw(channel, VoltsToRaw(volts));
}

uint16_t AnalogOutputModule::CachedRaw(int32_t channel) const {
  ValidateChannel(channel);
  std::lock_guard lock(mutex_);
  return cached_raw_[static_cast<size_t>(channel)];
}

AnalogReading AnalogOutputModule::ReadChannel(int32_t channel) {
  const uint16_t raw = CachedRaw(channel);
  return {raw, RawToVolts(raw), 0.0};
}

double AnalogOutputModule::RawToVolts(uint16_t raw) {
  return raw * kVoltsFullScale / kRawFullScale;
}

uint16_t AnalogOutputModule::VoltsToRaw(double volts) {
  // Ties go to the even neighbour (the default rounding mode): 5 V is 2047.5
  // and becomes 2048.
  const double rounded = std::nearbyint(volts * kRawFullScale / kVoltsFullScale);
  // Converting a value outside the 32-bit range is undefined; validated
  // volts never get here, other callers get 0.
  if (!(rounded >= std::numeric_limits<int32_t>::min() &&
        rounded <= std::numeric_limits<int32_t>::max())) {
    return 0;
  }
  return static_cast<uint16_t>(static_cast<int32_t>(rounded));
}

void AnalogOutputModule::ValidateChannel(int32_t channel) {
  if (static_cast<uint32_t>(channel) > 1) {
    throw ArgumentError("channel", "Channel must be 0 or 1.", std::to_string(channel));
  }
}

void AnalogOutputModule::ValidateRawValue(uint16_t raw) {
  if (raw > kRawFullScale) {
    throw ArgumentError("value",
                        "Raw values must be between 0 and " + std::to_string(kRawFullScale) + ".",
                        std::to_string(raw));
  }
}

void AnalogOutputModule::ValidateVolts(double volts) {
  // Written so that NaN fails too: every comparison with it is false.
  if (!(volts >= 0.0 && volts <= kVoltsFullScale)) {
    throw ArgumentError(
        "volts",
        "Volts must be between 0 and " + std::to_string(static_cast<int>(kVoltsFullScale)) + ".",
        ShortestText(volts));
  }
}

}  // namespace rackfs
