#pragma once

#include <string>

namespace rackfs::sim {

// The mount point as the mount table shows it: absolute, normalised, no
// trailing slash.
std::string AbsoluteMountPath(const std::string& path);

// Clears what an earlier run of this server left at the mount point: a
// mount whose server died (the kernel answers ENOTCONN), or a mount of this
// server still listed in the mount table. Throws std::runtime_error when
// another filesystem is mounted there or the stale mount cannot be removed.
// Returns true when it removed something.
bool ClearStaleMount(const std::string& mountPoint);

// The file system type of the mount at the path, from the mount table;
// empty when nothing is mounted there. Exposed for the tests.
std::string MountedType(const std::string& absolutePath);

// The type this server mounts as ("fuse." and its subtype).
extern const char* const kServerFsType;

}  // namespace rackfs::sim
