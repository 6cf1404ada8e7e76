#pragma once

#include "wait_options.h"

namespace rackfs::wait {

// --events: follows the files through their modules' events files, which
// carry every change the daemon saw, however short, in order and with the
// time of the sample (or the write) that saw it. Each module's stream is
// opened before its files are read, so nothing falls between the two. A
// module whose directory offers no events file (a daemon started without
// --events) is followed by its files' levels instead, with a line saying
// so. Returns the exit status, as RunWait does.
int RunEventWait(const WaitOptions& options);

}  // namespace rackfs::wait
