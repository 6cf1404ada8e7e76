#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string_view>

#include "app/program_state.h"
#include "fs/path_resolution.h"

namespace rackfs {

// Every directory: inode 1, mode 040755, two links, and the start time as all
// three times: the tree never changes after start-up, so tools that compare
// times (tar, rsync) see an unchanged directory.
struct stat CreateDirectoryStat(const ProgramState& state);

// A regular file of mode 0100666, the node's content length and the path's
// inode number. Its three times are the file's entry in the timestamp map,
// which this call inserts as the start time when the file has none yet.
struct stat CreateFileStat(ProgramState& state, const ResolvedPath& node, std::string_view path);

// The timestamp map's key of a file node: one per file of the tree, the same
// for every spelling of its path (numbers with leading zeros), so that
// spellings share their times and cannot grow the map.
TimestampMap::Key FileTimeKey(const ResolvedPath& node);

// 32-bit FNV-1a over the path's UTF-16 code units, plus 100. For ASCII paths
// that is the hash of the bytes.
uint32_t GetInodeForPath(std::string_view path);

// 4 for the binary volts and amps, 2 for raw.bin, 32 for the three texts
// (which report more than they hold), 0 for None.
int32_t GetAnalogFileLength(AnalogFileKind kind);

// The reported size of a file node; 0 for directories.
int32_t GetFileLength(const ResolvedPath& node);

}  // namespace rackfs
