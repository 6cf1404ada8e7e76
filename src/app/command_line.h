#pragma once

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
};

// Parses the arguments (without the program's own path). True when start-up
// may go on: help was asked for, or exactly four positional values were
// given. Sets `verbose` at once on "-v"/"--verbose". The channel table's
// option takes the next argument, whatever it is; it may be given once, and
// it is missing its value at the end of the line. Never prints.
bool TryParseArgs(std::span<const std::string> args, CommandLine& result, bool& verbose);

// The last component of the path the program was started by.
std::string ProgramNameFrom(std::string_view argv0);

void PrintUsage(std::string_view programName, std::string_view version);
void PrintHelp(std::string_view programName, std::string_view version);

}  // namespace rackfs
