#pragma once

namespace rackfs {

// The session's start: called on the main thread once the mount is in place
// and before any request is served. Identifies the daemon's own mount (in
// the process's unmount record). Never raises.
void StartSession();

}  // namespace rackfs
