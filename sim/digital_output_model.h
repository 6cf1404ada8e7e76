#pragma once

#include <array>
#include <cstdint>

#include "sim/device_model.h"

namespace rackfs::sim {

// A 16-bit port expander with a register file. A write message's first byte
// sets the register pointer; further bytes, and the bytes of reads, move
// through the registers one by one (wrapping at the end of the file). The
// pointer stays where it is between requests, so a read without a write
// before it continues from there.
//   0x00/0x01 direction of port 0/1 (bit = 1: input; power-on 0xFF)
//   0x12/0x13 port: writing sets the output latch, reading returns the pins
//   0x14/0x15 the output latch itself
// Other registers hold what is written and have no effect here.
class DigitalOutputModel final : public DeviceModel {
 public:
  static constexpr uint8_t kRegisterCount = 0x16;

  DigitalOutputModel() { PowerUp(); }

  ModuleKind Kind() const override { return ModuleKind::DigitalOutput; }
  void Write(std::span<const uint8_t> bytes, SimClock::Duration now) override;
  void Read(std::span<uint8_t> bytes, SimClock::Duration now) override;
  void PowerUp() override;
  std::string Describe() const override;

  uint16_t Direction() const;
  uint16_t Latch() const;
  // An output line shows its latch; an input line reads high unless the
  // outside pulls it low.
  uint16_t PinLevels() const;
  void SetPulledLow(uint16_t mask) { pulled_low_ = mask; }

 private:
  uint8_t ReadRegister(uint8_t reg) const;
  void WriteRegister(uint8_t reg, uint8_t value);
  void Advance() { pointer_ = static_cast<uint8_t>((pointer_ + 1) % kRegisterCount); }

  std::array<uint8_t, kRegisterCount> registers_{};
  uint8_t pointer_ = 0;
  uint16_t pulled_low_ = 0;
};

}  // namespace rackfs::sim
