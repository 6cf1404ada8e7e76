#pragma once

#include "wait_options.h"

namespace rackfs::wait {

inline constexpr int kExitChanged = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitTimeout = 2;

// Opens and checks every file, reads each once, then waits with ppoll for
// POLLPRI (the daemon's sign that a file's content differs from what this
// open file last read) and reads the woken files again. Only a content that
// differs from the one read before is reported: a wake may find the value
// back where it was. Change lines go to standard output, errors to standard
// error as "rackfs-wait: FILE: reason". Returns the exit status.
int RunWait(const WaitOptions& options);

}  // namespace rackfs::wait
