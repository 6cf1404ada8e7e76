/*
 * Decides whether an opened file is one that can signal a change. The descriptor gives the device
 * and the resolved name gives the path; the mount table turns the two into a path inside the
 * rackfs tree. That path is then matched piece by piece against the module and file tables, which
 * also tell whether the content is binary.
 */
#include "rackfs_file.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/whole_file.h"
#include "fs/file_kinds.h"

namespace rackfs::wait {

namespace {

constexpr std::string_view kRackfsType = "fuse.rackfs";

// Empty pieces are dropped, so leading, trailing and doubled separators do not matter: "/a//b"
// gives "a" and "b". The pieces are views into `text`, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// Leading zeros do not count, so "007" is 7. The length is tested before the conversion, so a long
// run of digits is refused and cannot make std::stoul throw. Because of the two digits, a limit
// above 100 would have no effect.
bool IsIndex(std::string_view text, unsigned limit) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const size_t first = text.find_first_not_of('0');
  if (first == std::string_view::npos) return true;  // all zeros
  const std::string_view digits = text.substr(first);
  return digits.size() <= 2 && static_cast<unsigned>(std::stoul(std::string(digits))) < limit;
}

// The digital kind whose directory has that name.
const ModuleKindInfo* FindDigitalKind(std::string_view name) {
  for (const ModuleKindInfo& kind : kModuleKinds) {
    if (kind.DirectoryName == name && kind.Files == FileSet::Digital) return &kind;
  }
  return nullptr;
}

// A file of that name in a module's or channel's directory of the kind.
bool IsFileOf(const ModuleKindInfo& kind, FileNode node, std::string_view name, bool& binary) {
  for (const FileKindInfo& file : kFileKinds) {
    // `binary` is written only on a match; after false it keeps the caller's value.
    if (file.Node == node && file.Name == name && Shows(kind, file)) {
      binary =
          file.Path == PathKind::ModuleStateBinary || file.Path == PathKind::ChannelStateBinary;
      return true;
    }
  }
  return false;
}

// Whether `path` is `prefix` or lies below it.
bool IsWithin(std::string_view path, std::string_view prefix) {
  if (prefix == "/") return true;
  // The character after the prefix must be a slash, or "/mnt/rack" would seem to hold
  // "/mnt/rack2/x". The size comparison comes first and keeps the index in range. The root is
  // handled above because it already ends in that slash.
  return path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

}  // namespace

bool TryFindRackfsPath(const std::vector<MountEntry>& mounts, dev_t device,
                       std::string_view realPath, std::string& inside) {
  const MountEntry* best = nullptr;
  for (const MountEntry& mount : mounts) {
    // Both tests are needed: one device can be mounted at several places, and a path alone may lie
    // below a rackfs mount point while the file belongs to another file system mounted there.
    if (mount.Type != kRackfsType || mount.Major != major(device) || mount.Minor != minor(device) ||
        !IsWithin(realPath, mount.MountPoint)) {
      continue;
    }
    // The innermost mount point holds the file.
    if (best == nullptr || mount.MountPoint.size() > best->MountPoint.size()) best = &mount;
  }
  if (best == nullptr) return false;
  const std::string_view below =
      best->MountPoint == "/" ? realPath : realPath.substr(best->MountPoint.size());
  // A mount may show only a subtree, so its root goes in front. With root "/a/0" mounted at
  // "/mnt", the file "/mnt/state.txt" leaves "/state.txt" and becomes "/a/0/state.txt".
  inside = best->Root == "/" ? std::string(below) : best->Root + std::string(below);
  return true;
}

bool IsDigitalStatePath(std::string_view inside, bool& binary) {
  const std::vector<std::string_view> pieces = Split(inside, '/');
  if (pieces.size() != 3 && pieces.size() != 5) return false;
  // Only digital modules' files signal a change, and all of them do.
  const ModuleKindInfo* kind = FindDigitalKind(pieces[0]);
  if (kind == nullptr || !IsIndex(pieces[1], kModulesPerKind)) return false;
  if (pieces.size() == 3) return IsFileOf(*kind, FileNode::Module, pieces[2], binary);
  if (pieces[2] != "channel" || !IsIndex(pieces[3], static_cast<unsigned>(kind->ChannelCount))) {
    return false;
  }
  return IsFileOf(*kind, FileNode::Channel, pieces[4], binary);
}

bool TryCheckRackfsFile(int fd, const std::string& name, bool& binary, std::string& reason) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    reason = "not a regular file";
    return false;
  }
  // Mount points are compared as text, so a relative name or a symbolic link has to be resolved
  // first. With a null buffer realpath allocates the result, hence the deleter.
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(name.c_str(), nullptr),
                                                         &std::free);
  if (real == nullptr) {
    reason = std::strerror(errno);
    return false;
  }
  // An unreadable table holds no rackfs mount either.
  std::string table;
  int error = 0;
  TryReadWholeFile("/proc/self/mountinfo", table, error);
  std::string inside;
  if (!TryFindRackfsPath(ParseMountTable(table), st.st_dev, real.get(), inside)) {
    reason = "not a file of a rackfs mount";
    return false;
  }
  if (!IsDigitalStatePath(inside, binary)) {
    reason = "not a digital state file (only those signal a change)";
    return false;
  }
  return true;
}

}  // namespace rackfs::wait
