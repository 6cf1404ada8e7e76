#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rackfs {

struct CommandLine {
  std::string Mountpoint;
  std::string AnalogBus;         // the first bus on the command line
  std::string DigitalInputBus;   // the second
  std::string DigitalOutputBus;  // the third
  // The channel table's file (-c FILE, --channels FILE, --channels=FILE);
  // empty: no table, as when the option is not given.
  std::string Channels;
  bool Help = false;
  // -w/--watchdog SECONDS: the outputs go to their safe state after this
  // long without an output write. The text is the number as written.
  std::optional<double> WatchdogSeconds;
  // --safe-on-stop: every normal way out sets the outputs safe first.
  bool SafeOnStop = false;
  // --events: each digital module's directory offers events.txt.
  bool Events = false;
  // --state-dir DIR (--state-dir=DIR): the counts of the table's count=
  // channels are kept there across restarts; empty: kept in memory only.
  std::string StateDirectory;
};

// The watchdog's limits, in seconds.
inline constexpr double kMinWatchdogSeconds = 0.1;
inline constexpr double kMaxWatchdogSeconds = 86400;

// A decimal number of seconds (digits, at most one point) within the
// watchdog's limits.
bool TryParseWatchdogSeconds(std::string_view text, double& seconds);

// Parses the arguments (without the program's own path). True when start-up
// may go on: help was asked for, or exactly four positional values were
// given. Sets `verbose` at once on "-v"/"--verbose". An option's value
// follows it ("-w 5", "-c FILE") or, for a long option, its "="
// ("--watchdog=5", "--channels=FILE"); a missing or faulty value fails. The
// channel table's option takes the next argument, whatever it is. The
// watchdog's and the table's options may each be given once. Never prints.
bool TryParseArgs(std::span<const std::string> args, CommandLine& result, bool& verbose);
// The same; when one of the options with a value is at fault, `problem`
// says which and what it takes ("--watchdog takes 0.1 to 86400 seconds, not
// 'abc'"), else it is empty (an unknown option, a wrong number of
// positional values: the usage lines alone say it).
bool TryParseArgs(std::span<const std::string> args, CommandLine& result, bool& verbose,
                  std::string& problem);

// The last component of the path the program was started by.
std::string ProgramNameFrom(std::string_view argv0);

void PrintUsage(std::string_view programName, std::string_view version);
void PrintHelp(std::string_view programName, std::string_view version);

}  // namespace rackfs
