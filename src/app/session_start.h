#pragma once

namespace rackfs {

struct RackFilesystem;

// The one place that learns that libfuse's mount is in place: identifies
// the daemon's own mount in the process's unmount record, and says whether
// it is ours and the one its path leads to (the mount notice is printed for
// that mount alone, never for another found at the path). Sends no request
// to the mount, so it runs on the main thread before the session serves
// anything. In verbose mode an unreadable mount table is reported. Never
// raises.
bool MountInPlace(bool verbose);

// Then, on the same thread: the output watchdog (if the filesystem has one)
// starts counting; a failure to start is reported, never raised.
void StartWatchdog(RackFilesystem& filesystem);

}  // namespace rackfs
