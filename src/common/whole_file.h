#pragma once

#include <string>

namespace rackfs {

// Reads a file from its start to its end through a descriptor opened with
// O_CLOEXEC, so that no program started meanwhile inherits it. False with
// the errno of the failed call (and content empty) when it cannot be read.
bool TryReadWholeFile(const char* path, std::string& content, int& error);

// The same for a settings file that may be anything: only a regular file of
// at most `limit` bytes is read (a FIFO, a device or /dev/zero would block
// or never end). False with `problem` saying why (the system's text for a
// failed call, "not a regular file", "larger than N bytes").
bool TryReadSmallRegularFile(const char* path, size_t limit, std::string& content,
                             std::string& problem);

}  // namespace rackfs
