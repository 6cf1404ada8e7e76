#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/server/rack_description.h"

namespace rackfs::sim {

struct ServerOptions {
  std::string MountPoint;
  RackDescription Rack;
  std::optional<std::string> TranscriptPath;
  uint32_t BusHertz = 0;
  bool Verbose = false;
  bool Help = false;
};

// The command line without the program name. Reads the rack files it
// names. Throws InputError with the reason for a line it cannot take.
ServerOptions ParseServerOptions(const std::vector<std::string>& args);

std::string ServerUsage();

}  // namespace rackfs::sim
