#include "app/mount_table.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace rackfs {

namespace {

bool TryParseId(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
  }
  value = result;
  return true;
}

bool TryParseLine(std::string_view line, MountEntry& entry) {
  // id parent major:minor root mount-point options [optional fields...] - type source super-options
  std::vector<std::string_view> fields;
  while (true) {
    const size_t space = line.find(' ');
    fields.push_back(line.substr(0, space));
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  if (fields.size() < 8) return false;
  size_t separator = 6;
  while (separator < fields.size() && fields[separator] != "-") ++separator;
  if (separator + 1 >= fields.size()) return false;
  MountEntry parsed;
  if (!TryParseId(fields[0], parsed.Id) || !TryParseId(fields[1], parsed.ParentId)) return false;
  parsed.MountPoint = DecodeMountField(fields[4]);
  parsed.Type = DecodeMountField(fields[separator + 1]);
  entry = std::move(parsed);
  return true;
}

std::string ResolvedPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

std::string WorkingDirectory() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) : std::string();
}

}  // namespace

std::string DecodeMountField(std::string_view field) {
  std::string decoded;
  decoded.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        decoded += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) |
                                     (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    decoded += field[i];
  }
  return decoded;
}

std::vector<MountEntry> ParseMountTable(std::istream& table) {
  std::vector<MountEntry> entries;
  std::string line;
  while (std::getline(table, line)) {
    MountEntry entry;
    if (TryParseLine(line, entry)) entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<MountEntry> ReadMountTable(const char* path) {
  std::ifstream table(path);
  if (!table) {
    const int error = errno;
    throw std::runtime_error(std::string(path) + ": " + std::strerror(error));
  }
  return ParseMountTable(table);
}

std::optional<MountEntry> TopMountAt(const std::vector<MountEntry>& table, std::string_view path) {
  // A mount stacked at the same path has the one below as its parent.
  const auto coveredAt = [&](const MountEntry& below) {
    for (const MountEntry& entry : table) {
      if (entry.MountPoint == path && entry.ParentId == below.Id && entry.Id != below.Id) {
        return true;
      }
    }
    return false;
  };
  for (const MountEntry& entry : table) {
    if (entry.MountPoint == path && !coveredAt(entry)) return entry;
  }
  return std::nullopt;
}

std::string AbsoluteMountPoint(const std::string& path) {
  if (std::string resolved = ResolvedPath(path); !resolved.empty()) return resolved;
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  const size_t slash = trimmed.rfind('/');
  const std::string last(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
  std::string parent = slash == std::string_view::npos ? std::string(".")
                       : slash == 0                    ? std::string("/")
                                                       : std::string(trimmed.substr(0, slash));
  std::string base = ResolvedPath(parent);
  if (base.empty()) base = parent.front() == '/' ? parent : WorkingDirectory() + "/" + parent;
  return base == "/" ? "/" + last : base + "/" + last;
}

}  // namespace rackfs
