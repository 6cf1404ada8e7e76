/*
 * Moves bytes between messages and a 16-bit port pair; every message starts at port 0, so a
 * one-byte write changes the low latch half and keeps the high one.
 */
#include "sim/digital_input_model.h"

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

void DigitalInputModel::Read(std::span<uint8_t> bytes, SimClock::Duration) {
  const uint16_t pins = PinLevels();
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(i % 2 == 0 ? pins & 0xFF : pins >> 8);
  }
}

}  // namespace rackfs::sim
