#pragma once

#include <cerrno>

#include "fs/path_resolution.h"
#include "fs/rack_filesystem.h"

namespace rackfs {

// The common start of every file handler: 0 when the path names a file node,
// else -ENOENT (does not resolve) or -EISDIR (a directory).
inline int ResolveFileNode(const RackFilesystem& fs, const char* path, ResolvedPath& node) {
  if (!TryResolvePath(fs.Modules, path, node)) return -ENOENT;
  if (!IsFileKind(node.Kind)) return -EISDIR;
  return 0;
}

}  // namespace rackfs
