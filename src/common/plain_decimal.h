#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>
#include <system_error>

namespace rackfs {

// A plain decimal number as people write one on a command line or in a
// table: digits with at most one point ("5", "2.5", ".5", "5."), no sign,
// no exponent, no spaces.
inline bool TryParsePlainDecimal(std::string_view text, double& value) {
  if (text.empty() || text == "." || text.find_first_not_of("0123456789.") != text.npos ||
      text.find('.') != text.rfind('.')) {
    return false;
  }
  double parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  value = parsed;
  return true;
}

// A whole number written with digits alone ("0", "80", "0080"): no sign, no
// point, no spaces; false where it does not fit in T.
template <std::integral T>
bool TryParseWholeNumber(std::string_view text, T& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != text.npos) return false;
  T parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  value = parsed;
  return true;
}

// The shortest text that reads back as the same value ("5", "0.1", "2.5"):
// how messages quote a number the user gave.
inline std::string ShortestText(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace rackfs
