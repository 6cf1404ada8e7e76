#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "fs/path_resolution.h"
#include "fs/rack_filesystem.h"

namespace rackfs {

// Inode numbers are the session's (node_inodes.h): these records leave
// st_ino at 0 for the session to fill in.

// Every directory: mode 040755, two links, and the start time as all
// three times: the tree never changes after start-up, so tools that compare
// times (tar, rsync) see an unchanged directory.
struct stat CreateDirectoryStat(const RackFilesystem& fs);

// A name's link: mode 0120777 (the kernel checks the target, not the
// link), one link, the target's length as its size, the start time.
struct stat CreateLinkStat(const RackFilesystem& fs, const ChannelEntry& entry);

// A regular file of mode 0100666 and the node's content length. Its three times are the file's
// entry in the file times, which this call inserts as the start time when the file has none yet.
struct stat CreateFileStat(RackFilesystem& fs, const TreeNode& node);

// The key in the file times of a file node: one per file of the tree, the same
// for every spelling of its path (numbers with leading zeros), so that
// spellings share their times and cannot grow the map.
FileTimes::Key FileTimeKey(const TreeNode& node);

// The reported size of a file node; 0 for directories.
int32_t GetFileLength(const TreeNode& node);

}  // namespace rackfs
