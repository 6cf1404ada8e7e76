#pragma once

#include <string>
#include <utility>

#include "fs/node_attributes.h"
#include "fs/node_inodes.h"
#include "fs/rack_filesystem.h"

namespace rackfs {

// A handler's failure line for a file, within the file's share of the log
// (FailureLog): summaries name the file by its path in the mount.
inline void ReportFileFailure(RackFilesystem& fs, const TreeNode& node, std::string line) {
  fs.Failures.Report(FileTimeKey(node), CanonicalPath(node).substr(1), std::move(line));
}

}  // namespace rackfs
