#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rackfs {

// One line of the kernel's mountinfo table, its paths and type decoded.
struct MountEntry {
  uint64_t Id = 0;
  uint64_t ParentId = 0;
  unsigned Major = 0;  // the device of the file system mounted there
  unsigned Minor = 0;
  std::string Root;        // the directory of that file system mounted there
  std::string MountPoint;  // octal escapes (\040 and so on) decoded
  std::string Type;        // "fuse.rackfs" for the daemon's mounts
  bool Shared = false;     // in a peer group ("shared:N"): mounts below propagate
};

// Parses a mountinfo table; lines that do not have the expected shape are
// skipped. Reading the real table raises std::runtime_error when it cannot
// be read.
std::vector<MountEntry> ParseMountTable(std::string_view table);
std::vector<MountEntry> ReadMountTable(const char* path = "/proc/self/mountinfo");

// The kernel writes space, tab, newline and backslash in mount paths as
// three-digit octal escapes; this undoes them.
std::string DecodeMountField(std::string_view field);

}  // namespace rackfs
