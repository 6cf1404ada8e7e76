#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rackfs::wait {

// What the command line asks for.
struct WaitOptions {
  std::optional<double> TimeoutSeconds;  // -t: give up after this long without a change
  bool Follow = false;                   // -f: report every change until stopped
  bool Events = false;                   // --events: through the modules' events files
  bool Help = false;                     // -h, --help
  std::vector<std::string> Files;
};

// Parses the arguments after the program name. On failure `error` says why
// (without the program name) and the result is false.
bool TryParseWaitOptions(const std::vector<std::string>& args, WaitOptions& options,
                         std::string& error);

// A timeout: a non-negative decimal number of seconds ("0.5", "10"), finite
// and at most a day's worth of years, so that it fits a timespec.
bool TryParseSeconds(std::string_view text, double& seconds);

// The one-line usage and the help text, both ending in a line feed.
std::string UsageText();
std::string HelpText();

}  // namespace rackfs::wait
