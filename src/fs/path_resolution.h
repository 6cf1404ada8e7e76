#pragma once

#include <cstdint>
#include <string_view>

#include "channels/channel_table.h"
#include "fs/file_kinds.h"
#include "fs/tree_path.h"
#include "modules/module_tables.h"

namespace rackfs {

// A node of the tree: what a path, a name in a directory or an inode
// resolves to. After a failed resolution only Kind (Unknown) is meaningful.
struct TreeNode {
  PathKind Kind = PathKind::Unknown;
  ModuleKind KindOfModule{};  // of the top-level directory
  int32_t Module = -1;
  int32_t Channel = -1;
  AnalogFileKind AnalogKind = AnalogFileKind::None;
  const ChannelEntry* Link = nullptr;  // the entry of a ChannelLink
};

bool IsFileKind(PathKind kind);

// The row of a resolved file node (which must be one).
const FileKindInfo& FileKindOf(const TreeNode& node);

// Computes the node of a path from the path alone and the availability flags;
// nothing is stored and nothing is allocated. Leading, trailing and repeated
// slashes are ignored; every other byte is significant.
bool TryResolvePath(const ModuleTables& modules, std::string_view path, TreeNode& result);
// The same in a tree with a channel table (null: none), which adds
// "/by-name" and a link per name. A link resolves whatever its module's state.
bool TryResolvePath(const ModuleTables& modules, const ChannelTable* channels,
                    std::string_view path, TreeNode& result);

// The node a name in a directory node names: the directory itself for ".",
// its parent for ".." (the root's is the root). Nothing is allocated. A name
// with a slash, or a file's "child", does not resolve.
bool TryResolveChild(const ModuleTables& modules, const ChannelTable* channels,
                     const TreeNode& directory, std::string_view name, TreeNode& child);

// The directory that holds a node (the root's is the root).
TreeNode ParentOf(const TreeNode& node);

// The root's "watchdog" file (however many slashes surround it). The
// filesystem decides whether it exists (only with the watchdog).
bool IsWatchdogPath(std::string_view path);

}  // namespace rackfs
