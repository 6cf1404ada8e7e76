/*
 * Simulates an output converter as a plain register file: messages move bytes through a wrapping
 * pointer, and the code and voltage are decoded from those bytes only when asked for. The pointer
 * persists between messages, so a read continues where the last message stopped.
 */
#include "sim/analog_output_model.h"

namespace rackfs::sim {

void AnalogOutputModel::PowerUp() {
  registers_.fill(0);
  pointer_ = 0;
}

void AnalogOutputModel::Write(std::span<const uint8_t> bytes, SimClock::Duration) {
  if (bytes.empty()) return;
  pointer_ = static_cast<uint8_t>(bytes[0] % kRegisterCount);
  for (size_t i = 1; i < bytes.size(); ++i) {
    registers_[pointer_] = bytes[i];
    pointer_ = static_cast<uint8_t>((pointer_ + 1) % kRegisterCount);
  }
}

void AnalogOutputModel::Read(std::span<uint8_t> bytes, SimClock::Duration) {
  for (uint8_t& byte : bytes) {
    byte = registers_[pointer_];
    pointer_ = static_cast<uint8_t>((pointer_ + 1) % kRegisterCount);
  }
}

uint16_t AnalogOutputModel::Code(int channel) const {
  const size_t low = 2 + 2 * static_cast<size_t>(channel);
  // The bytes 0xF0, 0xFF form 0xFFF0, which shifts down to code 4095.
  return static_cast<uint16_t>((registers_[low] | registers_[low + 1] << 8) >> 4);
}

double AnalogOutputModel::Volts(int channel) const {
  // Range 0x10 gives channel 1 the 10 V scale and leaves channel 0 at 5 V.
  const unsigned nibble = (Range() >> (4 * channel)) & 0x0F;
  const double fullScale = nibble == 1 ? 10.0 : 5.0;
  return Code(channel) * fullScale / 4095.0;
}

std::string AnalogOutputModel::Describe() const {
  // The range register: 0x11 is 0 to 10 V on both channels.
  return " codes=" + std::to_string(Code(0)) + "," + std::to_string(Code(1)) +
         " range=" + HexText(Range(), 2);
}

}  // namespace rackfs::sim
