#pragma once

#include <cstddef>
#include <string>

#include "channels/channel_table.h"
#include "fs/path_resolution.h"

namespace rackfs {

// The target of a name's link in /by-name, relative so that it holds
// wherever the tree is mounted: "../digital-output/0/channel/3". A module
// that did not answer at start-up is not in the tree, so its names lead
// nowhere.
std::string LinkTarget(const ChannelEntry& entry);

// The readlink handler: the target of a name's link, NUL-terminated and
// cut to `size` bytes with its NUL (libfuse's convention). 0; -EINVAL for a
// node that is not a link.
int Readlink(const TreeNode& node, char* buffer, size_t size);

}  // namespace rackfs
