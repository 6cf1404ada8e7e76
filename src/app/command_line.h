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
  bool Help = false;
};

// Parses the arguments (without the program's own path). True when start-up
// may go on: help was asked for, or exactly four positional values were
// given. Sets `verbose` at once on "-v"/"--verbose". Never prints.
bool TryParseArgs(std::span<const std::string> args, CommandLine& result, bool& verbose);

// The last component of the path the program was started by.
std::string ProgramNameFrom(std::string_view argv0);

void PrintUsage(std::string_view programName, std::string_view version);
void PrintHelp(std::string_view programName, std::string_view version);

}  // namespace rackfs
