/*
 * Simulates a port expander whose messages step a persistent pointer through a register file. Each
 * byte passes through a register access that redirects the port registers: writes land in the
 * latch, while reads compute the pin levels from direction, latch and the outside pull-downs.
 */
#include "sim/digital_output_model.h"

namespace rackfs::sim {

namespace {

constexpr uint8_t kDirection0 = 0x00;
constexpr uint8_t kDirection1 = 0x01;
constexpr uint8_t kPort0 = 0x12;
constexpr uint8_t kPort1 = 0x13;
constexpr uint8_t kLatch0 = 0x14;
constexpr uint8_t kLatch1 = 0x15;

}  // namespace

std::string DigitalOutputModel::Describe() const {
  return " latch=" + HexText(Latch(), 4) + " direction=" + HexText(Direction(), 4);
}

// Every line starts as an input, so the zeroed latch drives nothing until a direction bit is
// cleared. The outside pull-downs are not module state and are kept.
void DigitalOutputModel::PowerUp() {
  registers_.fill(0);
  registers_[kDirection0] = 0xFF;
  registers_[kDirection1] = 0xFF;
  pointer_ = 0;
}

void DigitalOutputModel::Write(std::span<const uint8_t> bytes, SimClock::Duration) {
  if (bytes.empty()) return;
  // The modulo keeps any first byte inside the register file: 0x16 selects register 0.
  pointer_ = static_cast<uint8_t>(bytes[0] % kRegisterCount);
  for (size_t i = 1; i < bytes.size(); ++i) {
    WriteRegister(pointer_, bytes[i]);
    Advance();
  }
}

void DigitalOutputModel::Read(std::span<uint8_t> bytes, SimClock::Duration) {
  for (uint8_t& byte : bytes) {
    byte = ReadRegister(pointer_);
    Advance();
  }
}

void DigitalOutputModel::WriteRegister(uint8_t reg, uint8_t value) {
  // The port registers are a window onto the latch.
  if (reg == kPort0) reg = kLatch0;
  if (reg == kPort1) reg = kLatch1;
  registers_[reg] = value;
}

uint8_t DigitalOutputModel::ReadRegister(uint8_t reg) const {
  if (reg == kPort0) return static_cast<uint8_t>(PinLevels() & 0xFF);
  if (reg == kPort1) return static_cast<uint8_t>(PinLevels() >> 8);
  return registers_[reg];
}

uint16_t DigitalOutputModel::Direction() const {
  return static_cast<uint16_t>(registers_[kDirection0] | registers_[kDirection1] << 8);
}

uint16_t DigitalOutputModel::Latch() const {
  return static_cast<uint16_t>(registers_[kLatch0] | registers_[kLatch1] << 8);
}

uint16_t DigitalOutputModel::PinLevels() const {
  const uint16_t inputs = Direction();
  // With direction 0x00FF, latch 0xABCD and pull-down mask 0x0001, the inputs give 0x00FE and the
  // outputs 0xAB00, so the pins read 0xABFE.
  const auto inputLevels = static_cast<uint16_t>(~pulled_low_ & inputs);
  return static_cast<uint16_t>((Latch() & ~inputs) | inputLevels);
}

}  // namespace rackfs::sim
