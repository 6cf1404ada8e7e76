/*
 * Turns the arguments into a SafeStateOptions and holds the usage and help texts. Options and
 * buses may be mixed in any order: the buses are collected first and assigned by position once
 * their number is known. The result is built in a local object, so after a failed parse the caller
 * holds default options, not half of a command line.
 */
#include "safe_state_options.h"

#include <vector>

namespace rackfs::safestate {

namespace {

constexpr std::string_view kChannelsEquals = "--channels=";

}  // namespace

bool TryParseSafeStateOptions(std::span<const std::string> args, SafeStateOptions& options,
                              std::string& error) {
  options = SafeStateOptions{};
  SafeStateOptions parsed;
  bool channelsGiven = false;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-c" || arg == "--channels" || arg.starts_with(kChannelsEquals)) {
      const bool attached = arg.starts_with(kChannelsEquals);
      if (channelsGiven) {
        error = "the channel table is given twice";
        return false;
      }
      // The detached form takes the next argument whatever it looks like, so "-c -h" names a file
      // "-h" and does not ask for help.
      if (!attached && i + 1 == args.size()) {
        error = "option " + arg + " needs a file";
        return false;
      }
      // A flag instead of a test of Channels, so that a second table is noticed even after an
      // empty file name.
      channelsGiven = true;
      parsed.Channels = attached ? arg.substr(kChannelsEquals.size()) : args[++i];
    } else if (arg == "-h" || arg == "--help") {
      parsed.Help = true;
    } else if (!arg.empty() && arg.front() == '-') {
      error = "unknown option " + arg;
      return false;
    } else {
      positional.push_back(arg);
    }
  }
  // Help needs no buses, but an unknown option or a repeated table has already failed above.
  if (parsed.Help) {
    options.Help = true;
    return true;
  }
  if (positional.size() != 3) {
    error = "three buses wanted, " + std::to_string(positional.size()) + " given";
    return false;
  }
  parsed.AnalogBus = positional[0];
  parsed.DigitalInputBus = positional[1];
  parsed.DigitalOutputBus = positional[2];
  options = std::move(parsed);
  return true;
}

std::string UsageLine() {
  return "Usage: rackfs-safe-state [-c FILE] <i2c1Bus> <i2c2Bus> <i2c3Bus>";
}

std::string HelpText() {
  return UsageLine() +
         "\n"
         "Sets every output module that answers to its safe state (digital outputs\n"
         "off, analog outputs 0 V, or the channel table's safe= values), for use\n"
         "while no rackfs daemon runs, such as after it crashed. The buses are the\n"
         "daemon's three, in its order; the second (digital inputs) is not used.\n"
         "\n"
         "  -c, --channels FILE  the channel table, for its safe= values\n"
         "  -h, --help           show this text\n"
         "\n"
         "Exit status: 0 when every module that answered was set, 1 otherwise.\n";
}

}  // namespace rackfs::safestate
