#pragma once

#include <span>
#include <string>
#include <string_view>

namespace rackfs {

struct CommandLine {
  std::string Mountpoint;
  std::string I2c1Bus;
  std::string I2c2Bus;
  std::string I2c3Bus;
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
