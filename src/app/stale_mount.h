#pragma once

#include <string>

namespace rackfs {

// A daemon that was killed outright leaves its mount behind, dead: every
// access answers ENOTCONN and the next start could not create or use the
// mount point. When the path answers so and the mount a lookup reaches is of
// `type` (this program's), it is detached and "Cleared a stale mount at X."
// is written, X as given. Anything else at the path is left alone. Returns
// whether something was cleared; never raises.
bool ClearStaleMount(const std::string& mountPoint, const std::string& type,
                     const char* table = "/proc/self/mountinfo");

}  // namespace rackfs
