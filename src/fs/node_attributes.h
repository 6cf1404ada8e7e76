#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string_view>

#include "app/program_state.h"
#include "fs/path_resolution.h"

namespace rackfs {

// Every directory: inode 1, mode 040755, two links, all three times the one
// clock reading taken by this call.
struct stat CreateDirectoryStat(const ProgramState& state);

// A regular file of mode 0100666 and the given content length. Its three times
// are the path's entry in the timestamp map, which this call inserts as the
// start time when the path has none yet.
struct stat CreateFileStat(ProgramState& state, int32_t length, std::string_view path);

// 32-bit FNV-1a over the path's UTF-16 code units, plus 100. For ASCII paths
// that is the hash of the bytes.
uint32_t GetInodeForPath(std::string_view path);

// 4 for the binary volts and amps, 2 for raw.bin, 32 for the three texts
// (which report more than they hold), 0 for None.
int32_t GetAnalogFileLength(AnalogFileKind kind);

// The reported size of a file node; 0 for directories.
int32_t GetFileLength(const ResolvedPath& node);

}  // namespace rackfs
