#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/mount_info.h"

namespace rackfs::wait {

// Which files rackfs-wait accepts: regular files on a rackfs mount whose
// path inside the mount names the state of a digital module or channel.
// Only those signal changes; an analog file would never wake a waiter.

// The path inside the rackfs tree of a file whose device and absolute,
// symlink-free path are given; false when no rackfs mount holds it.
bool TryFindRackfsPath(const std::vector<MountEntry>& mounts, dev_t device,
                       std::string_view realPath, std::string& inside);

// True for D/M/state.{txt,bin} and D/M/channel/C/state.{txt,bin} with D a
// digital module kind; `binary` tells the two contents apart.
bool IsDigitalStatePath(std::string_view inside, bool& binary);

// What rackfs-wait knows of a digital state file.
struct StateFile {
  bool Binary = false;
  int32_t Channel = -1;  // -1: the module's own file
  int32_t StateWidth = 16;
  // The module's events file, beside the module's state files (by the
  // file's real path); the daemon offers it with --events.
  std::string EventsPath;
};

// Checks an opened file; false with the reason a person reads.
bool TryCheckRackfsFile(int fd, const std::string& name, StateFile& file, std::string& reason);
bool TryCheckRackfsFile(int fd, const std::string& name, bool& binary, std::string& reason);

}  // namespace rackfs::wait
