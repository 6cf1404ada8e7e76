#pragma once

#include <string>

namespace rackfs {

// The whole life of the process: command line, mount point, discovery, the
// libfuse session and the way out. Returns the exit status.
int Main(int argc, char** argv);

// Creates the directory and every missing parent with mode 0777 less the
// umask; an existing directory is left as it is. On failure `reason` holds
// the system's description.
bool CreateMountpointDirectory(const std::string& path, std::string& reason);

}  // namespace rackfs
