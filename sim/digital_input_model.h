#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/device_model.h"
#include "sim/input_pattern.h"

namespace rackfs::sim {

// A 16-bit quasi-bidirectional expander without registers. The bytes of a
// write message set the port latches, port 0, then port 1, then port 0 again
// and so on; a read returns the pin levels in the same order. A pin reads 0
// when its latch drives it low or the outside pulls it low, else 1. Power-on
// latch: all high.
class DigitalInputModel final : public DeviceModel {
 public:
  explicit DigitalInputModel(uint16_t levels = 0xFFFF) : levels_(levels) {}

  ModuleKind Kind() const override { return ModuleKind::DigitalInput; }
  void Write(std::span<const uint8_t> bytes, SimClock::Duration now) override;
  void Read(std::span<uint8_t> bytes, SimClock::Duration now) override;
  // The outside levels are not the module's: they survive a power-up.
  void PowerUp() override { latch_ = 0xFFFF; }
  std::string Describe() const override { return " latch=" + HexText(latch_, 4); }

  uint16_t Latch() const { return latch_; }
  uint16_t Levels() const { return levels_; }
  // Bit = 1: nothing outside pulls the line low.
  void SetLevels(uint16_t levels) { levels_ = levels; }
  // The levels with the running patterns applied, at time now.
  uint16_t PinLevelsAt(SimClock::Duration now) const;
  // Runs the pattern on the line from `start`, in place of one running
  // there; a pattern of no presses ends it. Over, the line has its outside
  // level again.
  void SetPattern(int channel, const PulsePattern& pattern, SimClock::Duration start);

 private:
  struct RunningPattern {
    PulsePattern Pattern;
    SimClock::Duration Start;
  };

  uint16_t latch_ = 0xFFFF;
  uint16_t levels_;
  std::array<std::optional<RunningPattern>, 16> patterns_;
};

}  // namespace rackfs::sim
