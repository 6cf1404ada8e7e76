#pragma once

#include <cerrno>

#include "fs/path_resolution.h"
#include "fs/rack_filesystem.h"

namespace rackfs {

// Resolution within this filesystem: the module tree, and the root's
// "watchdog" file when there is a watchdog.
inline bool TryResolveNode(const RackFilesystem& fs, const char* path, ResolvedPath& node) {
  if (TryResolvePath(fs.Modules, fs.Channels, path, node)) return true;
  if (fs.Watchdog == nullptr || path == nullptr || !IsWatchdogPath(path)) return false;
  node = ResolvedPath{};
  node.Kind = PathKind::WatchdogFile;
  node.Module = 0;  // keeps its file-time key within range
  return true;
}

// The common start of every file handler: 0 when the path names a file node,
// else -ENOENT (does not resolve), -EPERM (a name's link: the kernel follows
// links itself, so what reaches a handler on the link, such as touch -h,
// would change it) or -EISDIR (a directory).
inline int ResolveFileNode(const RackFilesystem& fs, const char* path, ResolvedPath& node) {
  if (!TryResolveNode(fs, path, node)) return -ENOENT;
  if (node.Kind == PathKind::ChannelLink) return -EPERM;
  if (!IsFileKind(node.Kind)) return -EISDIR;
  return 0;
}

}  // namespace rackfs
