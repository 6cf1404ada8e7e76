#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "fs/node_attributes.h"
#include "fs/node_inodes.h"
#include "fs/rack_filesystem.h"

namespace rackfs {

enum class BusAccess { Read, Write };

// The start of a failed transfer's line: "I2C read failed for digital-input
// 3", with " channel 5" when a channel is named (channel >= 0).
inline std::string BusFailureLine(BusAccess access, ModuleKind kind, int32_t module,
                                  int32_t channel, std::string_view what) {
  std::string line = access == BusAccess::Read ? "I2C read failed for " : "I2C write failed for ";
  line += KindInfo(kind).DirectoryName;
  line += " " + std::to_string(module);
  if (channel >= 0) line += " channel " + std::to_string(channel);
  line += ": ";
  line += what;
  return line;
}

// A handler's failure line for a file, within the file's share of the log
// (FailureLog): summaries name the file by its path in the mount.
inline void ReportFileFailure(RackFilesystem& fs, const TreeNode& node, std::string line) {
  fs.Failures.Report(FileTimeKey(node), CanonicalPath(node).substr(1), std::move(line));
}

}  // namespace rackfs
