#pragma once

#include <sys/stat.h>

#include "fs/rack_filesystem.h"
#include "fuse/fuse_api.h"

namespace rackfs {

// Attributes of the node a path names, computed from the path, the
// filesystem and the clock; no hardware is touched. 0, or -ENOENT. The stat record
// is written whole.
int Getattr(RackFilesystem& fs, const char* path, struct stat* st);

// Lists a directory through libfuse's filler in one pass (no paging): ".",
// "..", then the node's entries. 0 for a directory; -ENOENT for a path that
// does not resolve (filler not called) or names a file or a link (after "."
// and "..").
int Readdir(RackFilesystem& fs, const char* path, void* buffer, fuse_fill_dir_t filler);

}  // namespace rackfs
