#pragma once

#include <cstdint>
#include <string>

#include "fs/path_resolution.h"
#include "fs/rack_filesystem.h"

namespace rackfs {

// The tree is fixed at start-up, so each node has one inode number for the
// whole session, computed from the node itself: every spelling of a path
// (numbers with leading zeros) names the same node and so the same inode,
// and the daemon keeps nothing per name the kernel has looked up. The root
// is 1, as the kernel expects. A name's link (by-name) is numbered by its
// place in the channel table the node was resolved with.
uint64_t InodeOf(const TreeNode& node, const ChannelTable* channels = nullptr);

// The node of an inode number: false for a number that names no node of
// this filesystem's tree (its modules, names and watchdog file).
bool TryNodeOfInode(const RackFilesystem& fs, uint64_t inode, TreeNode& node);

// The node's path in its shortest spelling ("/", "/digital-input/0/state.txt",
// "/by-name/pump").
std::string CanonicalPath(const TreeNode& node);

}  // namespace rackfs
