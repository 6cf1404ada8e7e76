#pragma once

namespace rackfs {

struct RackFilesystem;

// The one place that learns that libfuse's mount is in place: identifies
// the daemon's own mount in the process's unmount record. Sends no request
// to the mount, so it runs on the main thread before the session serves
// anything. Never raises.
void MountInPlace();

// Then, on the same thread: the output watchdog (if the filesystem has one)
// starts counting; a failure to start is reported, never raised.
void StartWatchdog(RackFilesystem& filesystem);

}  // namespace rackfs
