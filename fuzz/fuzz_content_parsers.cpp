// Every parser of written file contents on the same bytes. Besides not
// crashing, an accepted text must mean what its grammar says.
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fs/content_parsers.h"
#include "require.h"

namespace {

void CheckState(std::string_view trimmed) {
  uint16_t state = 0xFFFF;
  if (!rackfs::TryParseState(trimmed, 16, state)) {
    Require(state == 0);
    return;
  }
  Require(trimmed.size() == 16);
  for (size_t i = 0; i < 16; ++i) {
    Require(trimmed[i] == '0' || trimmed[i] == '1');
    Require(((state >> (15 - i)) & 1) == (trimmed[i] == '1' ? 1 : 0));
  }
}

void CheckChannelState(std::string_view trimmed) {
  bool on = true;
  if (!rackfs::TryParseChannelState(trimmed, on)) {
    Require(!on);
    return;
  }
  Require(trimmed == "0" || trimmed == "1");
  Require(on == (trimmed == "1"));
}

void CheckRaw(std::string_view trimmed) {
  uint16_t raw = 0xFFFF;
  if (!rackfs::TryParseRawValue(trimmed, raw)) {
    Require(raw == 0);
    return;
  }
  Require(raw <= 4095);
  size_t pos = (!trimmed.empty() && (trimmed[0] == '+' || trimmed[0] == '-')) ? 1 : 0;
  Require(pos < trimmed.size());
  uint64_t value = 0;
  for (; pos < trimmed.size(); ++pos) {
    Require(trimmed[pos] >= '0' && trimmed[pos] <= '9');
    if (value <= 4095) value = value * 10 + static_cast<uint64_t>(trimmed[pos] - '0');
  }
  Require(value == raw);
  if (trimmed[0] == '-') Require(raw == 0);
}

void CheckDouble(std::string_view trimmed) {
  double value = 1.0;
  if (!rackfs::TryParseDouble(trimmed, value)) {
    Require(value == 0.0);
    return;
  }
  Require(std::isfinite(value));
  // The grammar is a subset of strtod's (no hexadecimal, no inf or nan), and
  // both round correctly, so they must agree on every accepted text.
  for (const char c : trimmed) {
    Require((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E');
  }
  const std::string text(trimmed);
  char* end = nullptr;
  const double reference = std::strtod(text.c_str(), &end);
  Require(end == text.c_str() + text.size());
  Require(value == reference);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view trimmed = rackfs::TrimAsciiWhitespace(input);
  Require(input.find(trimmed) != std::string_view::npos);
  if (!trimmed.empty()) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    Require(!space(trimmed.front()) && !space(trimmed.back()));
  }

  // The parsers trim themselves: the untrimmed input must give the same
  // answers as its trimmed core, which the checks look at.
  uint16_t a = 0, b = 0;
  Require(rackfs::TryParseState(input, 16, a) == rackfs::TryParseState(trimmed, 16, b) && a == b);
  CheckState(trimmed);
  CheckChannelState(trimmed);
  CheckRaw(trimmed);
  double x = 0, y = 0;
  Require(rackfs::TryParseDouble(input, x) == rackfs::TryParseDouble(trimmed, y));
  Require(x == y);
  CheckDouble(trimmed);
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::setlocale(LC_ALL, "C");
  return 0;
}
