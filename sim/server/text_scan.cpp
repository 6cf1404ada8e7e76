/*
 * Scans single tokens in two layers. The TryScan functions report failure by returning false and
 * write the result only on success; the Require functions call them and turn a failure into an
 * InputError that quotes the token. Kind names come from the kKinds table, so scanning and the
 * error text use the same words.
 */
#include "sim/server/text_scan.h"

#include <string.h>

#include <array>
#include <charconv>
#include <cmath>

namespace rackfs::sim {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string Quoted(std::string_view token) {
  return "'" + std::string(token) + "'";
}

}  // namespace

// The words are views into the line, so the text behind it must outlive them.
std::vector<std::string_view> SplitWords(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    // Blanks at the end of the line leave an empty word, which is dropped.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool TryScanUnsigned(std::string_view token, uint64_t max, uint64_t& result) {
  int base = 10;
  // A bare "0x" is too short to count as a prefix; it is scanned as decimal and fails at the x.
  if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    base = 16;
    token.remove_prefix(2);
  }
  // from_chars takes no sign, but a hexadecimal body could still start with
  // one after the prefix ("0x-1"); refuse anything but digits up front.
  if (token.empty() || token[0] == '-' || token[0] == '+') return false;
  uint64_t value = 0;
  const char* end = token.data() + token.size();
  const auto [ptr, ec] = std::from_chars(token.data(), end, value, base);
  // The error code catches overflow of 64 bits, the end pointer catches leftovers as in "12a", and
  // the last test is the caller's range.
  if (ec != std::errc() || ptr != end || value > max) return false;
  result = value;
  return true;
}

bool TryScanFinite(std::string_view token, double& result) {
  if (token.empty() || token[0] == '+') return false;
  double value = 0;
  const char* end = token.data() + token.size();
  const auto [ptr, ec] = std::from_chars(token.data(), end, value, std::chars_format::general);
  // from_chars accepts "inf" and "nan", so the value itself is tested.
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return false;
  result = value;
  return true;
}

bool TryScanKind(std::string_view token, ModuleKind& result) {
  for (const KindDescription& kind : kKinds) {
    if (token == kind.Word) {
      result = kind.Kind;
      return true;
    }
  }
  return false;
}

bool TryScanErrno(std::string_view token, int& result) {
  // "0" is refused: it drops through to the name scan, which wants a leading E.
  if (uint64_t number = 0; TryScanUnsigned(token, 4095, number) && number > 0) {
    result = static_cast<int>(number);
    return true;
  }
  if (token.size() < 2 || token[0] != 'E') return false;
  // The C library knows the names; errno values stay well below 256.
  for (int error = 1; error < 256; ++error) {
    // Numbers without a name give null. A name matches only in the spelling the library returns
    // for its number.
    const char* name = ::strerrorname_np(error);
    if (name != nullptr && token == name) {
      result = error;
      return true;
    }
  }
  return false;
}

uint64_t RequireUnsigned(std::string_view token, uint64_t max, std::string_view what) {
  uint64_t value = 0;
  if (!TryScanUnsigned(token, max, value)) {
    throw InputError(std::string(what) + " must be a number from 0 to " + std::to_string(max) +
                     " (decimal or 0x hexadecimal), not " + Quoted(token));
  }
  return value;
}

double RequireFinite(std::string_view token, std::string_view what) {
  double value = 0;
  if (!TryScanFinite(token, value))
    throw InputError(std::string(what) + " must be a finite number, not " + Quoted(token));
  return value;
}

ModuleKind RequireKind(std::string_view token) {
  ModuleKind kind{};
  if (!TryScanKind(token, kind)) {
    std::string words;
    for (size_t i = 0; i < kKinds.size(); ++i) {
      // Joins the words as "a, b, c or d", with "or" before the last.
      if (i > 0) words += i + 1 == kKinds.size() ? " or " : ", ";
      words += kKinds[i].Word;
    }
    throw InputError("unknown module kind " + Quoted(token) + " (" + words + ")");
  }
  return kind;
}

int RequireIndex(std::string_view token) {
  // The limit of 7 also means that the cast to int loses nothing.
  return static_cast<int>(RequireUnsigned(token, 7, "module index"));
}

std::string_view KindWord(ModuleKind kind) {
  return DescriptionOf(kind).Word;
}

}  // namespace rackfs::sim
