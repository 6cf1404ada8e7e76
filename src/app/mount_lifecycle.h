#pragma once

#include <istream>
#include <string>
#include <string_view>

#include "app/program_state.h"

namespace rackfs {

// Records the mount point for the one unmount attempt, adds the process-exit
// handler and installs the interrupt handler for SIGINT and SIGQUIT. Both
// handlers make the attempt through UnmountIfNeeded on `state`.
void RegisterUnmountHandlers(ProgramState& state, const std::string& mountPoint);

// Prints "Created filesystem at <mountPoint>." once the kernel's mount table
// lists the mount point, testing every 100 ms on a background thread that
// does not keep the process alive. Returns at once.
void StartMountNotice(const std::string& mountPoint, bool verbose);

// Whether the mount table lists `path` (trailing slashes removed) as a mount
// point. Never raises; in verbose mode a failure to read the table is reported.
bool IsMountPoint(const std::string& path, bool verbose,
                  const char* mountInfoPath = "/proc/self/mountinfo");

// Whether a mount table in mountinfo format lists `path`, compared exactly
// with each line's 5th field after trailing slashes are removed from `path`.
bool MountInfoListsPath(std::istream& mountInfo, std::string_view path);
std::string_view TrimTrailingSlashes(std::string_view path);

// Makes the process's only unmount attempt: the first caller to find a
// recorded mount point unmounts, every later caller returns at once.
void UnmountIfNeeded(ProgramState& state);

// Unmounts our own mount when it is there and on top at its absolute path,
// detaching it when it is busy; nothing is called or printed otherwise.
// Messages name the mount point as given. Never raises.
void Unmount(const std::string& mountPoint, OwnMount& own, bool verbose);

}  // namespace rackfs
