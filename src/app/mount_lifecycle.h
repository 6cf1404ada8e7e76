#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "app/own_mount.h"

namespace rackfs {

// What the process's one unmount attempt needs. The exit handler, the
// signal paths and the end of the entry sequence may all reach it, from
// different threads; only Started decides which of them makes the attempt.
struct UnmountRecord {
  std::optional<std::string> MountPoint;  // as given
  OwnMount Mount;                         // which mount the attempt may remove
  bool Verbose = false;
  std::atomic<int32_t> Started{0};
};

// The process's record, never destroyed: the exit handler and the signal
// paths may still reach it while the process ends.
UnmountRecord& ProcessUnmountRecord();

// Records the mount point for the one unmount attempt and adds the
// process-exit handler, which makes the attempt through UnmountIfNeeded on
// `record` (as the interrupt path does, see InstallSignalHandlers).
void RegisterUnmountHandlers(UnmountRecord& record, const std::string& mountPoint);

// Makes the process's only unmount attempt on the registered record (the
// interrupt and stop paths). True when this call removed the mount.
bool UnmountRegistered();

// Makes the process's only unmount attempt: the first caller to find a
// recorded mount point unmounts, every later caller returns at once. True
// when this call removed the mount.
bool UnmountIfNeeded(UnmountRecord& record);

// Removes our own mount, through a descriptor of exactly that mount, when it
// is the one its path leads to; nothing is called or printed otherwise.
// Messages name the mount point as given. True when it was removed. Never
// raises.
bool Unmount(const std::string& mountPoint, OwnMount& own, bool verbose);

}  // namespace rackfs
