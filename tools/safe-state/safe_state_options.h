#pragma once

#include <span>
#include <string>

namespace rackfs::safestate {

struct SafeStateOptions {
  std::string Channels;  // -c FILE; empty: no table
  std::string AnalogBus;
  std::string DigitalInputBus;  // named for the daemon's order; not opened
  std::string DigitalOutputBus;
  bool Help = false;
};

// The command line (without the program's path): [-c FILE] and the three
// buses in the daemon's order, or -h/--help. False with `error` saying why.
bool TryParseSafeStateOptions(std::span<const std::string> args, SafeStateOptions& options,
                              std::string& error);

std::string UsageLine();
std::string HelpText();

}  // namespace rackfs::safestate
