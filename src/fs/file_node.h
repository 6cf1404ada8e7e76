#pragma once

#include <cerrno>
#include <string_view>

#include "fs/path_resolution.h"
#include "fs/rack_filesystem.h"
#include "fs/rack_inputs.h"

namespace rackfs {

// The root's watchdog file, a node of the tree only with the watchdog.
inline TreeNode WatchdogNode() {
  TreeNode node;
  node.Kind = PathKind::WatchdogFile;
  node.Module = 0;  // keeps its file-time key within range
  return node;
}

// The files the inputs add in a module's or channel's directory: a digital
// module's events.txt with --events, a counting channel's count.txt.
inline bool TryInputFileNode(const RackFilesystem& fs, const TreeNode& directory,
                             std::string_view name, TreeNode& child) {
  RackInputs* inputs = fs.Watch.Inputs();
  if (inputs == nullptr) return false;
  const bool events = directory.Kind == PathKind::ModuleDirectory && name == kEventsFileName &&
                      inputs->Events() &&
                      inputs->Levels(directory.KindOfModule, directory.Module) != nullptr;
  const bool count =
      directory.Kind == PathKind::ChannelDirectory && name == kCountFileName &&
      inputs->Counts().Counts(directory.KindOfModule, directory.Module, directory.Channel);
  if (!events && !count) return false;
  child = directory;
  child.Kind = events ? PathKind::EventsFile : PathKind::CountFile;
  return true;
}

// Resolution within this filesystem: the module tree, the root's
// "watchdog" file when there is a watchdog, and the inputs' files.
// A null path names nothing.
inline bool TryResolveNode(const RackFilesystem& fs, const char* path, TreeNode& node) {
  if (path == nullptr) {
    node = TreeNode{};
    return false;
  }
  if (TryResolvePath(fs.Modules, fs.Channels, path, node)) return true;
  if (fs.Watchdog != nullptr && IsWatchdogPath(path)) {
    node = WatchdogNode();
    return true;
  }
  std::string_view directory(path);
  while (!directory.empty() && directory.back() == '/') directory.remove_suffix(1);
  const size_t slash = directory.rfind('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view name = directory.substr(slash + 1);
  directory = directory.substr(0, slash);
  TreeNode parent;
  if (!TryResolvePath(fs.Modules, fs.Channels, directory.empty() ? "/" : directory, parent)) {
    return false;
  }
  return TryInputFileNode(fs, parent, name, node);
}

// The node a name in a directory of this filesystem names ("." and ".."
// included), as TryResolveChild finds it, with the watchdog file and the
// inputs' files.
inline bool TryChildNode(const RackFilesystem& fs, const TreeNode& directory, std::string_view name,
                         TreeNode& child) {
  if (TryResolveChild(fs.Modules, fs.Channels, directory, name, child)) return true;
  if (TryInputFileNode(fs, directory, name, child)) return true;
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
