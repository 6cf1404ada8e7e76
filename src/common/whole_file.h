#pragma once

#include <string>

namespace rackfs {

// Reads a file from its start to its end through a descriptor opened with
// O_CLOEXEC, so that no program started meanwhile inherits it. False with
// the errno of the failed call (and content empty) when it cannot be read.
bool TryReadWholeFile(const char* path, std::string& content, int& error);

}  // namespace rackfs
