/*
 * Formats numbers straight into the caller's buffer with to_chars, and both functions finish
 * through AppendNewline, which adds the line feed and turns any lack of room into 0.
 */
#include "fs/number_text.h"

#include <charconv>

namespace rackfs {

namespace {

// Text that fills the buffer exactly also fails, as the line feed needs one more byte: 7 fits in
// two bytes but not in one.
int32_t AppendNewline(std::span<char> destination, std::to_chars_result result) {
  if (result.ec != std::errc() || result.ptr == destination.data() + destination.size()) return 0;
  *result.ptr = '\n';
  return static_cast<int32_t>(result.ptr + 1 - destination.data());
}

}  // namespace

int32_t FormatDoubleWithNewline(std::span<char> destination, double value) {
  char* const first = destination.data();
  return AppendNewline(destination, std::to_chars(first, first + destination.size(), value,
                                                  std::chars_format::fixed, 4));
}

int32_t FormatUnsignedWithNewline(std::span<char> destination, uint32_t value) {
  char* const first = destination.data();
  return AppendNewline(destination, std::to_chars(first, first + destination.size(), value));
}

}  // namespace rackfs
