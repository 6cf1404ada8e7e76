#pragma once

#include <cstdint>
#include <string_view>

namespace rackfs {

// Parsers of written file contents. Each works in place on the bytes handed
// to the write, first trims ASCII white space, then requires the whole
// remaining range to match its grammar. A failed parse yields false and a
// zero result. No locale is consulted.

// Without leading and trailing space, tab, CR and LF (no other byte counts).
std::string_view TrimAsciiWhitespace(std::string_view data);

// A "0"/"1" character per bit of a state word `width` bits wide (at most
// 16), the highest channel first.
bool TryParseState(std::string_view data, int32_t width, uint16_t& state);

// "0" (off) or "1" (on).
bool TryParseChannelState(std::string_view data, bool& on);

// An optional sign and one or more digits, 0 to 4095 ("-0" is 0).
bool TryParseRawValue(std::string_view data, uint16_t& raw);

// A finite decimal number: optional sign, digits with an optional point and
// fraction (a digit on at least one side), optional exponent. Correctly
// rounded; an exponent below the double range gives 0, one above it fails.
bool TryParseDouble(std::string_view data, double& value);

}  // namespace rackfs
