#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/module_kind.h"

namespace rackfs::sim {

// Rack descriptions and control lines come from outside the server, so every
// token is scanned strictly: the whole token must be consumed, and a value
// outside its range is an error, never a wrap-around or a clamp.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Splits at runs of spaces and tabs; a trailing CR is white space too, so
// lines written on another system still scan.
std::vector<std::string_view> SplitWords(std::string_view line);

// Calls `parse(line, words)` for every line of `text` that is neither blank
// nor a comment (first word starting with "#"). An InputError raised by
// `parse` is raised again with the line's number in front.
template <typename Parse>
void ForEachContentLine(std::string_view text, Parse parse) {
  int number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    const std::vector<std::string_view> words = SplitWords(line);
    if (words.empty() || words[0].starts_with('#')) continue;
    try {
      parse(line, words);
    } catch (const InputError& error) {
      throw InputError("line " + std::to_string(number) + ": " + error.what());
    }
  }
}

// Each scan is false, leaving `result` as it was, when the whole token is
// not what it takes.
// Decimal digits, or 0x / 0X followed by hexadecimal digits; no sign.
bool TryScanUnsigned(std::string_view token, uint64_t max, uint64_t& result);
// A finite decimal number ("5", "-0.25", "2.5e-1"); no words like inf or nan.
bool TryScanFinite(std::string_view token, double& result);
// "digital-output", "digital-input", "analog-output", "analog-input".
bool TryScanKind(std::string_view token, ModuleKind& result);
// A number 1..4095, or a symbolic name such as EREMOTEIO.
bool TryScanErrno(std::string_view token, int& result);

// The same scans, throwing InputError with a message that names `what`.
uint64_t RequireUnsigned(std::string_view token, uint64_t max, std::string_view what);
double RequireFinite(std::string_view token, std::string_view what);
ModuleKind RequireKind(std::string_view token);
int RequireIndex(std::string_view token);  // a module index 0..7

// The name used on the command line and in control lines.
std::string_view KindWord(ModuleKind kind);

}  // namespace rackfs::sim
