#pragma once

#include <cstdint>
#include <string_view>

namespace rackfs {

// A digital module's state word as its state.txt spells it: one "0" or "1"
// per bit of a word `width` bits wide (at most 16), the highest channel
// first, and nothing else. The daemon's writes and the channel table's
// safe= values take the same spelling. On failure the word is 0.
constexpr bool TryParseStateDigits(std::string_view text, int32_t width, uint16_t& word) {
  word = 0;
  if (width < 0 || width > 16 || text.size() != static_cast<size_t>(width)) return false;
  uint16_t value = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '0' && text[i] != '1') return false;
    if (text[i] == '1') value = static_cast<uint16_t>(value | (1u << (text.size() - 1 - i)));
  }
  word = value;
  return true;
}

}  // namespace rackfs
