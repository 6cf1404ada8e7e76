/*
 * Turns written text into a state word, a channel state, a raw value or a double. The parsers trim
 * first and work on views into the caller's bytes, so nothing is copied. The two number parsers
 * then take the sign off themselves, because from_chars accepts no plus sign, check the grammar,
 * and let from_chars convert the unsigned rest. They set the result to zero at the start and store
 * the parsed value as their last step, so an early return leaves zero.
 */
#include "fs/content_parsers.h"

#include <charconv>
#include <cmath>

#include "modules/state_digits.h"

namespace rackfs {

namespace {

constexpr uint32_t kMaxRaw = 4095;

bool IsAsciiWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

size_t CountDigits(std::string_view text, size_t pos) {
  size_t count = 0;
  while (pos + count < text.size() && IsDigit(text[pos + count])) ++count;
  return count;
}

// Drops an optional leading "+" or "-"; true for "-".
bool TakeSign(std::string_view& text) {
  // An empty text has to be caught before text[0] is looked at.
  if (text.empty() || (text[0] != '+' && text[0] != '-')) return false;
  const bool negative = text[0] == '-';
  text.remove_prefix(1);
  return negative;
}

// from_chars reports both overflow and underflow as out of range and leaves
// the value alone, so the direction is read from the text: the decimal
// exponent of the leading significant digit.
bool IsBeyondDoubleRange(std::string_view integer, std::string_view fraction,
                         std::string_view exponent) {
  // Stops exp from overflowing however many digits the exponent has: the last step starts below
  // 1e9, so exp stays below 1e10.
  constexpr int64_t kSaturation = 1'000'000'000;
  int64_t exp = 0;
  const bool negative = TakeSign(exponent);
  for (const char digit : exponent) {
    if (exp < kSaturation) exp = exp * 10 + (digit - '0');
  }
  if (negative) exp = -exp;

  const size_t firstInteger = integer.find_first_not_of('0');
  if (firstInteger != std::string_view::npos) {
    // For "1e400" this is 1 - 0 - 1 + 400 = 400, so the number is too large; for "1e-400" it is
    // -400, too small.
    return static_cast<int64_t>(integer.size() - firstInteger - 1) + exp >= 0;
  }
  const size_t firstFraction = fraction.find_first_not_of('0');
  if (firstFraction == std::string_view::npos) return false;
  // For "0.001e400" firstFraction is 2, and 400 - 3 = 397 is the exponent of the digit 1.
  return exp - static_cast<int64_t>(firstFraction + 1) >= 0;
}

}  // namespace

std::string_view TrimAsciiWhitespace(std::string_view data) {
  size_t begin = 0;
  size_t end = data.size();
  while (begin < end && IsAsciiWhitespace(data[begin])) ++begin;
  while (end > begin && IsAsciiWhitespace(data[end - 1])) --end;
  return data.substr(begin, end - begin);
}

bool TryParseState(std::string_view data, int32_t width, uint16_t& state) {
  return TryParseStateDigits(TrimAsciiWhitespace(data), width, state);
}

bool TryParseChannelState(std::string_view data, bool& on) {
  on = false;
  const std::string_view text = TrimAsciiWhitespace(data);
  if (text.size() != 1 || (text[0] != '0' && text[0] != '1')) return false;
  on = text[0] == '1';
  return true;
}

bool TryParseRawValue(std::string_view data, uint16_t& raw) {
  raw = 0;
  std::string_view text = TrimAsciiWhitespace(data);
  const bool negative = TakeSign(text);
  // Catches a second sign too: "+-5" leaves "-5" here, which is not all digits.
  if (text.empty() || CountDigits(text, 0) != text.size()) return false;

  uint32_t value = 0;
  // Too many digits for uint32_t give an error instead of wrapping, so "4294967296" fails here and
  // does not turn into 0.
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return false;
  if (negative && value != 0) return false;
  if (value > kMaxRaw) return false;
  raw = static_cast<uint16_t>(value);
  return true;
}

bool TryParseDouble(std::string_view data, double& value) {
  value = 0;
  std::string_view text = TrimAsciiWhitespace(data);
  const bool negative = TakeSign(text);

  // The grammar is checked here, before conversion, because from_chars also
  // takes "inf", "nan" and forms that stop early.
  size_t pos = 0;
  const std::string_view integer = text.substr(0, CountDigits(text, 0));
  pos += integer.size();
  std::string_view fraction;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    fraction = text.substr(pos, CountDigits(text, pos));
    pos += fraction.size();
  }
  if (integer.empty() && fraction.empty()) return false;
  std::string_view exponent;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    const size_t exponentStart = pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    const size_t digits = CountDigits(text, pos);
    if (digits == 0) return false;
    pos += digits;
    // Keeps its sign, which IsBeyondDoubleRange takes off again.
    exponent = text.substr(exponentStart, pos - exponentStart);
  }
  if (pos != text.size()) return false;

  double parsed = 0;
  const char* const end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, parsed, std::chars_format::general);
  // An out of range result still sets ptr to the end of the matched text, so "1e-400" passes this
  // check and reaches the next one.
  if (ptr != end) return false;
  if (ec == std::errc::result_out_of_range) {
    if (IsBeyondDoubleRange(integer, fraction, exponent)) return false;
    parsed = 0;
  } else if (ec != std::errc() || !std::isfinite(parsed)) {
    return false;
  }
  // A negative number too small for a double, such as "-1e-400", comes out as -0.0.
  value = negative ? -parsed : parsed;
  return true;
}

}  // namespace rackfs
