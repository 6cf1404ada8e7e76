#pragma once

#include <array>
#include <cstdint>

#include "sim/device_model.h"

namespace rackfs::sim {

// A two-channel 12-bit output converter with byte registers. A write
// message's first byte sets the register pointer, the further bytes go to
// consecutive registers.
//   0x01 output range, one nibble per channel (low nibble channel 0):
//        1 = 0 to 10 V, anything else = 0 to 5 V; power-on 0x00
//   0x02/0x03 channel 0, 0x04/0x05 channel 1: 16 bits, low byte first,
//        the 12-bit code left-aligned (the low 4 bits are ignored)
class AnalogOutputModel final : public DeviceModel {
 public:
  static constexpr uint8_t kRegisterCount = 0x10;

  AnalogOutputModel() { PowerUp(); }

  ModuleKind Kind() const override { return ModuleKind::AnalogOutput; }
  void Write(std::span<const uint8_t> bytes, SimClock::Duration now) override;
  void Read(std::span<uint8_t> bytes, SimClock::Duration now) override;
  void PowerUp() override;
  std::string Describe() const override;

  uint8_t Range() const { return registers_[1]; }
  // Channel 0 or 1.
  uint16_t Code(int channel) const;
  // What the output drives: code * full scale / 4095.
  double Volts(int channel) const;

 private:
  std::array<uint8_t, kRegisterCount> registers_{};
  uint8_t pointer_ = 0;
};

}  // namespace rackfs::sim
