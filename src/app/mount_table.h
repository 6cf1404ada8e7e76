#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/mount_info.h"

namespace rackfs {

// The mount that a lookup of `path` reaches: the one mounted there that has
// nothing else mounted on top of it.
std::optional<MountEntry> TopMountAt(const std::vector<MountEntry>& table, std::string_view path);

// The path as libfuse and the mount table see it: the resolved path when it
// exists, otherwise the resolved parent joined with the last component (a
// dead mount cannot be resolved itself). Must be called before libfuse
// changes the working directory.
std::string AbsoluteMountPoint(const std::string& path);

}  // namespace rackfs
