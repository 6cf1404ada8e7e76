#pragma once

#include <array>
#include <cstdint>

#include "sim/device_model.h"

namespace rackfs::sim {

// A four-input 16-bit converter with 16-bit registers sent high byte first:
// 0x00 conversion result (read-only), 0x01 configuration, 0x02/0x03
// comparator thresholds. A write message's first byte selects the register
// (reads continue from it); two more bytes write it.
//
// Timing follows a real converter running continuously: after a
// configuration write the conversion register keeps the previous result for
// one conversion period at the configured data rate, and only then holds the
// newly selected input's code. Single-ended inputs (selection 4 to 7) convert
// the code set for the input; differential selections read 0.
class AnalogInputModel final : public DeviceModel {
 public:
  static constexpr uint16_t kPowerOnConfiguration = 0x8583;

  explicit AnalogInputModel(std::array<uint16_t, 4> codes = {}) : codes_(codes) { PowerUp(); }

  ModuleKind Kind() const override { return ModuleKind::AnalogInput; }
  void Write(std::span<const uint8_t> bytes, SimClock::Duration now) override;
  void Read(std::span<uint8_t> bytes, SimClock::Duration now) override;
  // The input codes are the outside signal: they survive a power-up.
  void PowerUp() override;
  std::string Describe() const override { return " configuration=" + HexText(Configuration(), 4); }

  void SetCode(int input, uint16_t code) { codes_[static_cast<size_t>(input)] = code; }
  uint16_t Code(int input) const { return codes_[static_cast<size_t>(input)]; }
  uint16_t Configuration() const { return registers_[1]; }
  // What a read of the conversion register returns at that time.
  uint16_t ConversionResult(SimClock::Duration now);

  static SimClock::Duration Period(unsigned rateCode);

 private:
  void Settle(SimClock::Duration now);
  uint16_t RegisterValue(uint8_t reg, SimClock::Duration now);

  std::array<uint16_t, 4> codes_;
  std::array<uint16_t, 4> registers_{};
  uint8_t pointer_ = 0;
  // The input selection whose result the conversion register holds, and the
  // one being converted, ready at ready_at_.
  unsigned shown_ = 0;
  unsigned selected_ = 0;
  SimClock::Duration ready_at_{0};
};

}  // namespace rackfs::sim
