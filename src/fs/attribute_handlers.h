#pragma once

#include <sys/stat.h>

#include "fs/path_resolution.h"
#include "fs/rack_filesystem.h"
#include "fuse/fuse_api.h"

namespace rackfs {

// Attributes of a node, computed from the node, the filesystem and the
// clock; no hardware is touched. 0. The stat record is written whole.
int Getattr(RackFilesystem& fs, const TreeNode& node, struct stat* st);

// Lists a directory through libfuse's filler in one pass (no paging): ".",
// "..", then the node's entries. 0 for a directory; -ENOENT for a file or a
// link (after "." and "..").
int Readdir(RackFilesystem& fs, const TreeNode& node, void* buffer, fuse_fill_dir_t filler);

}  // namespace rackfs
