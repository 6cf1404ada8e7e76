#pragma once

#include <cerrno>

#include "app/program_state.h"
#include "fs/path_resolution.h"

namespace rackfs {

// The common start of every file handler: 0 when the path names a file node,
// else -ENOENT (does not resolve) or -EISDIR (a directory).
inline int ResolveFileNode(const ProgramState& state, const char* path, ResolvedPath& node) {
  if (!TryResolvePath(state.Modules, path, node)) return -ENOENT;
  if (!IsFileKind(node.Kind)) return -EISDIR;
  return 0;
}

}  // namespace rackfs
