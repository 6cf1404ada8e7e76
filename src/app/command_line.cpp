/*
 * Turns the argument list into a CommandLine in one left-to-right pass and prints the usage and
 * help texts. The parser gathers everything in a local copy and hands it over only on success, so
 * a caller never sees half-read options; the verbose flag alone is written during the pass. Faults
 * come back as text instead of being printed, and Main prints that text ahead of PrintUsage. The
 * limits checked here are also spelled out in the messages and the help text, so they have to
 * change together.
 */
#include "app/command_line.h"

#include <string>
#include <utility>
#include <vector>

#include "common/console.h"
#include "common/plain_decimal.h"

namespace rackfs {

bool TryParseWatchdogSeconds(std::string_view text, double& seconds) {
  double value = 0;
  if (!TryParsePlainDecimal(text, value)) return false;
  // The range test is negated as a whole so that a NaN, for which both comparisons are false,
  // would be refused too. Both limits themselves pass, and the caller's value stays untouched on
  // failure.
  if (!(value >= kMinWatchdogSeconds && value <= kMaxWatchdogSeconds)) return false;
  seconds = value;
  return true;
}

namespace {

// The "=" belongs to the prefix, so "--channelsX" matches neither form and ends up as an unknown
// option.
constexpr std::string_view kChannelsEquals = "--channels=";
constexpr std::string_view kStateDirEquals = "--state-dir=";

// A value as the message quotes it: a short prefix, nothing unprintable.
std::string QuotedPrefix(std::string_view value) {
  constexpr size_t kLongest = 32;
  std::string quoted;
  for (const char c : value.substr(0, kLongest)) {
    quoted += c >= 0x20 && c < 0x7f ? c : '?';
  }
  // A value of 40 bytes is quoted as its first 32 and "...", one of exactly 32 in full.
  if (value.size() > kLongest) quoted += "...";
  return quoted;
}

}  // namespace

bool TryParseArgs(std::span<const std::string> args, CommandLine& result, bool& verbose) {
  std::string problem;
  return TryParseArgs(args, result, verbose, problem);
}

bool TryParseArgs(std::span<const std::string> args, CommandLine& result, bool& verbose,
                  std::string& problem) {
  // Reset first, so every failing return leaves the caller with default options and, unless refuse
  // set it, an empty problem.
  result = CommandLine{};
  problem.clear();
  CommandLine parsed;
  // A flag of its own, since "--channels=" leaves an empty name that could not be told from an
  // option not given.
  bool channelsGiven = false;
  // Points into the caller's strings, which outlive the call; copies are made only once the count
  // is right.
  std::vector<const std::string*> positional;
  const auto refuse = [&](std::string why) {
    problem = std::move(why);
    return false;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    constexpr std::string_view kWatchdogEquals = "--watchdog=";
    if (arg == "-w" || arg == "--watchdog" || arg.starts_with(kWatchdogEquals)) {
      std::string_view value;
      if (arg.starts_with(kWatchdogEquals)) {
        value = std::string_view(arg).substr(kWatchdogEquals.size());
      } else if (i + 1 < args.size()) {
        // Takes the next argument even if it looks like an option: "-w -v" is refused with '-v'
        // quoted as the faulty value.
        value = args[++i];
      } else {
        return refuse("--watchdog takes a number of seconds (0.1 to 86400)");
      }
      if (parsed.WatchdogSeconds) return refuse("--watchdog is given more than once");
      double seconds = 0;
      if (!TryParseWatchdogSeconds(value, seconds)) {
        return refuse("--watchdog takes 0.1 to 86400 seconds, not '" + QuotedPrefix(value) + "'");
      }
      parsed.WatchdogSeconds = seconds;
    } else if (arg == "--safe-on-stop") {
      parsed.SafeOnStop = true;
    } else if (arg == "--events") {
      parsed.Events = true;
    } else if (arg == "--state-dir" || arg.starts_with(kStateDirEquals)) {
      const bool attached = arg.starts_with(kStateDirEquals);
      if (!attached && i + 1 == args.size()) return refuse("--state-dir takes a directory");
      // The index moves on only in the detached form, so the loop does not read the directory
      // again as a positional value.
      parsed.StateDirectory = attached ? arg.substr(kStateDirEquals.size()) : args[++i];
      // An empty directory would mean the same as leaving the option out, so it is refused.
      if (parsed.StateDirectory.empty()) return refuse("--state-dir takes a directory");
    } else if (arg == "-c" || arg == "--channels" || arg.starts_with(kChannelsEquals)) {
      const bool attached = arg.starts_with(kChannelsEquals);
      if (channelsGiven) return refuse("--channels is given more than once");
      if (!attached && i + 1 == args.size()) return refuse("--channels takes a file");
      channelsGiven = true;
      parsed.Channels = attached ? arg.substr(kChannelsEquals.size()) : args[++i];
    } else if (arg == "-h" || arg == "--help") {
      parsed.Help = true;
    } else if (arg == "-v" || arg == "--verbose") {
      verbose = true;
    } else if (!arg.empty() && arg.front() == '-') {
      // A lone "-" lands here as well, while an empty argument counts as positional.
      return false;  // an unknown option wins over help, wherever it stands
    } else {
      positional.push_back(&arg);
    }
  }
  // Decided only after the whole pass, so a faulty option still fails beside --help. Positional
  // values are not counted, and no other option is passed on.
  if (parsed.Help) {
    result.Help = true;
    return true;
  }
  if (positional.size() != 4) return false;
  parsed.Mountpoint = *positional[0];
  parsed.AnalogBus = *positional[1];
  parsed.DigitalInputBus = *positional[2];
  parsed.DigitalOutputBus = *positional[3];
  result = std::move(parsed);
  return true;
}

std::string ProgramNameFrom(std::string_view argv0) {
  const size_t slash = argv0.rfind('/');
  return std::string(slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1));
}

namespace {

std::string UsageLine(std::string_view name) {
  return "Usage: " + std::string(name) + " [options] <mountpoint> <i2c1Bus> <i2c2Bus> <i2c3Bus>";
}

std::string Heading(std::string_view name, std::string_view version) {
  return std::string(name) + " " + std::string(version);
}

}  // namespace

void PrintUsage(std::string_view programName, std::string_view version) {
  Console::Err(Heading(programName, version));
  Console::Err(UsageLine(programName));
  Console::Err("Try '" + std::string(programName) + " --help' for more information.");
}

void PrintHelp(std::string_view programName, std::string_view version) {
  Console::Out(Heading(programName, version));
  Console::Out(UsageLine(programName));
  Console::Out("");
  Console::Out("Arguments:");
  Console::Out("  <mountpoint>  Directory to mount the FUSE filesystem.");
  Console::Out("  <i2c1Bus>     I2C device for analog output and analog input modules.");
  Console::Out("  <i2c2Bus>     I2C device for digital input modules.");
  Console::Out("  <i2c3Bus>     I2C device for digital output modules.");
  Console::Out("");
  Console::Out("Options:");
  Console::Out("  -h, --help    Show this help text and exit.");
  Console::Out("  -v, --verbose Enable verbose logging.");
  Console::Out("  -c, --channels FILE");
  Console::Out("                Name modules and channels after the table in FILE");
  Console::Out("                (links in <mountpoint>/by-name).");
  Console::Out("  -w, --watchdog SECONDS");
  Console::Out("                Set the outputs to their safe state after SECONDS (0.1 to");
  Console::Out("                86400) without an output write.");
  Console::Out("  --safe-on-stop");
  Console::Out("                Set the outputs to their safe state when the daemon stops.");
  Console::Out("  --events      Offer every change of each digital module as a stream of");
  Console::Out("                lines in its events.txt.");
  Console::Out("  --state-dir DIR");
  Console::Out("                Keep the edge counts of the channel table's count= channels");
  Console::Out("                in DIR across restarts.");
}

}  // namespace rackfs
