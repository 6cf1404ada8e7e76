#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace rackfs::wait {

// Which files rackfs-wait accepts: regular files on a rackfs mount whose
// path inside the mount names the state of a digital module or channel.
// Only those signal changes; an analog file would never wake a waiter.

// One line of /proc/self/mountinfo, the fields that tell a mount apart.
struct MountEntry {
  unsigned Major = 0;
  unsigned Minor = 0;
  std::string Root;        // the directory of the file system mounted there
  std::string MountPoint;  // octal escapes (\040 and so on) decoded
  std::string FsType;      // "fuse.rackfs" for the daemon's mounts
};

std::vector<MountEntry> ParseMountInfo(std::string_view text);

// The path inside the rackfs tree of a file whose device and absolute,
// symlink-free path are given; false when no rackfs mount holds it.
bool TryFindRackfsPath(const std::vector<MountEntry>& mounts, dev_t device,
                       std::string_view realPath, std::string& inside);

// True for D/M/state.{txt,bin} and D/M/channel/C/state.{txt,bin} with D a
// digital module kind; `binary` tells the two contents apart.
bool IsDigitalStatePath(std::string_view inside, bool& binary);

// Checks an opened file; false with the reason a person reads.
bool TryCheckRackfsFile(int fd, const std::string& name, bool& binary, std::string& reason);

}  // namespace rackfs::wait
