#pragma once

#include <cerrno>
#include <string_view>

#include "fs/path_resolution.h"
#include "fs/rack_filesystem.h"

namespace rackfs {

// The root's watchdog file, a node of the tree only with the watchdog.
inline TreeNode WatchdogNode() {
  TreeNode node;
  node.Kind = PathKind::WatchdogFile;
  node.Module = 0;  // keeps its file-time key within range
  return node;
}

// Resolution within this filesystem: the module tree, and the root's
// "watchdog" file when there is a watchdog.
// A null path names nothing.
inline bool TryResolveNode(const RackFilesystem& fs, const char* path, TreeNode& node) {
  if (path == nullptr) {
    node = TreeNode{};
    return false;
  }
  if (TryResolvePath(fs.Modules, fs.Channels, path, node)) return true;
  if (fs.Watchdog == nullptr || !IsWatchdogPath(path)) return false;
  node = WatchdogNode();
  return true;
}

// The node a name in a directory of this filesystem names ("." and ".."
// included), as TryResolveChild finds it, with the watchdog file.
inline bool TryChildNode(const RackFilesystem& fs, const TreeNode& directory, std::string_view name,
                         TreeNode& child) {
  if (TryResolveChild(fs.Modules, fs.Channels, directory, name, child)) return true;
  if (fs.Watchdog == nullptr || directory.Kind != PathKind::Root || name != kWatchdogFile) {
    return false;
  }
  child = WatchdogNode();
  return true;
}

// The common start of every file handler: 0 for a file node, -EPERM for a
// name's link (the kernel follows links itself, so what reaches a handler
// on the link, such as touch -h, would change it) or -EISDIR for a
// directory.
inline int CheckFileNode(const TreeNode& node) {
  if (node.Kind == PathKind::ChannelLink) return -EPERM;
  if (!IsFileKind(node.Kind)) return -EISDIR;
  return 0;
}

}  // namespace rackfs
