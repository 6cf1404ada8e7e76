#pragma once

namespace rackfs {

// The one place that learns that libfuse's mount is in place: identifies
// the daemon's own mount in the process's unmount record. Sends no request
// to the mount, so it runs on the main thread before the session serves
// anything. Never raises.
void MountInPlace();

}  // namespace rackfs
