#pragma once

#include <cstdint>
#include <span>

namespace rackfs {

// Fixed-point text with four decimals (correctly rounded from the exact binary
// value, ties to even, "." whatever the locale) and a line feed. Returns the
// byte count including the line feed, or 0 when it does not fit.
int32_t FormatDoubleWithNewline(std::span<char> destination, double value);

// Unsigned decimal without leading zeros, then a line feed. Returns the byte
// count, or 0 when it does not fit.
int32_t FormatUnsignedWithNewline(std::span<char> destination, uint32_t value);

}  // namespace rackfs
