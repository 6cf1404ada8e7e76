/*
 * Finds the uppermost mount at a path and builds the absolute path to look it up by. TopMountAt
 * compares mount points as plain text, so a relative path or one through a symbolic link has to go
 * through AbsoluteMountPoint first.
 */
#include "app/mount_table.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace rackfs {

namespace {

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

std::optional<MountEntry> TopMountAt(const std::vector<MountEntry>& table, std::string_view path) {
  // A mount stacked at the same path has the one below as its parent.
  const auto coveredAt = [&](const MountEntry& below) {
    for (const MountEntry& entry : table) {
      // The last test keeps an entry that names itself as parent from counting as its own cover.
      if (entry.MountPoint == path && entry.ParentId == below.Id && entry.Id != below.Id) {
        return true;
      }
    }
    return false;
  };
  // With mount 30 at the path and mount 41 there too, its parent being 30, 30 is covered and 41 is
  // returned.
  for (const MountEntry& entry : table) {
    if (entry.MountPoint == path && !coveredAt(entry)) return entry;
  }
  return std::nullopt;
}

std::string AbsoluteMountPoint(const std::string& path) {
  if (std::string resolved = ResolvedPath(path); !resolved.empty()) return resolved;
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  // "/mnt/rack/" has become "/mnt/rack" and splits into "/mnt" and "rack"; "/rack" gets the parent
  // "/", and a bare "rack" gets ".".
  const size_t slash = trimmed.rfind('/');
  const std::string last(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
  std::string parent = slash == std::string_view::npos ? std::string(".")
                       : slash == 0                    ? std::string("/")
                                                       : std::string(trimmed.substr(0, slash));
  std::string base = ResolvedPath(parent);
  if (base.empty()) base = parent.front() == '/' ? parent : WorkingDirectory() + "/" + parent;
  // A root parent already ends in a slash, so joining it the usual way would give "//rack".
  return base == "/" ? "/" + last : base + "/" + last;
}

}  // namespace rackfs
