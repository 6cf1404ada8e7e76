/*
 * Works out what a 16-line input expander returns on a read: the latch last written over the bus,
 * ANDed with the outside levels after the running press patterns have been laid over them.
 */
#include "sim/digital_input_model.h"

#include <cstddef>

namespace rackfs::sim {

void DigitalInputModel::Write(std::span<const uint8_t> bytes, SimClock::Duration) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 2 == 0) {
      latch_ = static_cast<uint16_t>((latch_ & 0xFF00) | bytes[i]);
    } else {
      latch_ = static_cast<uint16_t>((latch_ & 0x00FF) | bytes[i] << 8);
    }
  }
}

void DigitalInputModel::Read(std::span<uint8_t> bytes, SimClock::Duration now) {
  // Sampled once, so all bytes of one message show the same moment.
  const uint16_t pins = PinLevelsAt(now);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(i % 2 == 0 ? pins & 0xFF : pins >> 8);
  }
}

uint16_t DigitalInputModel::PinLevelsAt(SimClock::Duration now) const {
  uint16_t levels = levels_;
  for (size_t channel = 0; channel < patterns_.size(); ++channel) {
    const auto& running = patterns_[channel];
    if (!running) continue;
    const std::optional<bool> active = running->Pattern.ActiveAt(now - running->Start);
    // Before its start or after its end a pattern yields nothing and the outside level stands.
    if (!active) continue;
    const auto bit = static_cast<uint16_t>(1u << channel);
    // Active pulls the line low.
    levels = static_cast<uint16_t>(*active ? levels & ~bit : levels | bit);
  }
  // A low latch bit wins: latch 0xFFFE with levels 0xFFFF reads 0xFFFE.
  return latch_ & levels;
}

void DigitalInputModel::SetPattern(int channel, const PulsePattern& pattern,
                                   SimClock::Duration start) {
  auto& running = patterns_.at(static_cast<size_t>(channel));
  if (pattern.Count <= 0) {
    running.reset();
  } else {
    running = RunningPattern{pattern, start};
  }
}

}  // namespace rackfs::sim
