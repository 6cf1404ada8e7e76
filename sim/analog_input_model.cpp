/*
 * Simulates the converter's registers and its conversion delay without a timer. A write message
 * moves the pointer and may load a register; loading the configuration also starts a conversion,
 * and its result replaces the previous one only when a later call settles the model against the
 * time it is given.
 */
#include "sim/analog_input_model.h"

namespace rackfs::sim {

namespace {

constexpr uint8_t kConversion = 0x00;
constexpr uint8_t kConfiguration = 0x01;

unsigned SelectionOf(uint16_t configuration) {
  return (configuration >> 12) & 7u;
}

}  // namespace

SimClock::Duration AnalogInputModel::Period(unsigned rateCode) {
  static constexpr int64_t kMicros[] = {125000, 62500, 31250, 15625, 7813, 4000, 2105, 1163};
  return std::chrono::microseconds(kMicros[rateCode & 7u]);
}

void AnalogInputModel::PowerUp() {
  registers_ = {0, kPowerOnConfiguration, 0x8000, 0x7FFF};
  pointer_ = 0;
  // 0x8583 has selection 0, a differential one, so conversions read 0 until a configuration
  // selects 4 to 7.
  shown_ = selected_ = SelectionOf(kPowerOnConfiguration);
  ready_at_ = SimClock::Duration(0);
}

void AnalogInputModel::Settle(SimClock::Duration now) {
  if (now >= ready_at_) shown_ = selected_;
}

uint16_t AnalogInputModel::ConversionResult(SimClock::Duration now) {
  Settle(now);
  // The code is looked up at read time, so a new input code shows without waiting for a conversion
  // period.
  return shown_ >= 4 ? codes_[shown_ - 4] : 0;
}

void AnalogInputModel::Write(std::span<const uint8_t> bytes, SimClock::Duration now) {
  if (bytes.empty()) return;
  pointer_ = bytes[0] & 3u;
  // A shorter message only moves the pointer; bytes after the third are ignored.
  if (bytes.size() < 3 || pointer_ == kConversion) return;
  const auto value = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
  registers_[pointer_] = value;
  if (pointer_ == kConfiguration) {
    // A configuration write restarts conversion: a conversion that had not
    // finished is lost, one that had finished stays visible until the new
    // one completes.
    Settle(now);
    selected_ = SelectionOf(value);
    // For 0x8583 the rate bits are 4, so the result is ready 7813 microseconds later.
    ready_at_ = now + Period((value >> 5) & 7u);
  }
}

uint16_t AnalogInputModel::RegisterValue(uint8_t reg, SimClock::Duration now) {
  if (reg == kConversion) return ConversionResult(now);
  return registers_[reg];
}

void AnalogInputModel::Read(std::span<uint8_t> bytes, SimClock::Duration now) {
  const uint16_t value = RegisterValue(pointer_, now);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(i % 2 == 0 ? value >> 8 : value & 0xFF);
  }
}

}  // namespace rackfs::sim
