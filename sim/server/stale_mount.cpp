#include "sim/server/stale_mount.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "common/mount_info.h"

namespace rackfs::sim {

const char* const kServerFsType = "fuse.rackfs-sim";

std::string AbsoluteMountPath(const std::string& path) {
  std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  return absolute;
}

std::string MountedType(const std::string& absolutePath) {
  std::string type;
  // Later lines are later mounts: the last match is the one on top.
  for (const MountEntry& entry : ReadMountTable()) {
    if (entry.MountPoint == absolutePath) type = entry.Type;
  }
  return type;
}

bool ClearStaleMount(const std::string& mountPoint) {
  const std::string path = AbsoluteMountPath(mountPoint);
  bool cleared = false;
  // Crashed runs may have left several mounts stacked on the path; each
  // detach uncovers the one below. The bound only guards against a mount
  // table that never changes.
  for (int attempt = 0; attempt < 64; ++attempt) {
    struct stat attributes {};
    const bool disconnected = ::stat(path.c_str(), &attributes) != 0 && errno == ENOTCONN;
    const std::string type = MountedType(path);
    if (!disconnected && type.empty()) return cleared;
    if (!disconnected && type != kServerFsType) {
      throw std::runtime_error(path + " has a " + type + " file system mounted on it already");
    }
    if (::umount2(path.c_str(), MNT_DETACH) != 0) {
      throw std::runtime_error("cannot remove the stale mount at " + path + ": " +
                               std::strerror(errno));
    }
    cleared = true;
  }
  throw std::runtime_error("cannot remove the stale mounts at " + path);
}

}  // namespace rackfs::sim
