#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rackfs {

// One line of the kernel's mountinfo table, with the mount point decoded.
struct MountEntry {
  uint64_t Id = 0;
  uint64_t ParentId = 0;
  std::string MountPoint;
  std::string Type;
};

// Parses a mountinfo table; lines that do not have the expected shape are
// skipped. Reading the real table raises std::runtime_error when it cannot
// be opened.
std::vector<MountEntry> ParseMountTable(std::istream& table);
std::vector<MountEntry> ReadMountTable(const char* path = "/proc/self/mountinfo");

// The kernel writes space, tab, newline and backslash in mount paths as
// three-digit octal escapes; this undoes them.
std::string DecodeMountField(std::string_view field);

// The mount that a lookup of `path` reaches: the one mounted there that has
// nothing else mounted on top of it.
std::optional<MountEntry> TopMountAt(const std::vector<MountEntry>& table, std::string_view path);

// The path as libfuse and the mount table see it: the resolved path when it
// exists, otherwise the resolved parent joined with the last component (a
// dead mount cannot be resolved itself). Must be called before libfuse
// changes the working directory.
std::string AbsoluteMountPoint(const std::string& path);

}  // namespace rackfs
