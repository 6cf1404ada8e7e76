#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

namespace rackfs {

// The .bin files' encodings, one for reads and writes alike: unsigned words
// low byte first, and IEEE-754 binary32 whose bits are moved as they are.
static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4);

// The low `count` bytes of `value` (at most 4), low byte first.
inline void PutLittleEndian(std::span<char> destination, uint32_t value, size_t count) {
  for (size_t i = 0; i < count; ++i) destination[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The word of up to four bytes, low byte first.
inline uint32_t GetLittleEndian(std::string_view bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < bytes.size() && i < 4; ++i) {
    value |= uint32_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  }
  return value;
}

inline void PutBinary32(std::span<char> destination, float value) {
  PutLittleEndian(destination, std::bit_cast<uint32_t>(value), 4);
}

// The first four bytes as binary32 (there must be four).
inline float GetBinary32(std::string_view bytes) {
  return std::bit_cast<float>(GetLittleEndian(bytes.substr(0, 4)));
}

}  // namespace rackfs
