/*
 * Decides whether an open file is a digital state file of a rackfs mount, and works out its
 * channel, width and events file. TryCheckRackfsFile takes the device from the descriptor and the
 * resolved path from the name, finds the mount that holds both, and turns the path into one inside
 * the file system's own tree, whose parsed form tells the kind of file. The first failing step
 * gives the reason.
 */
#include "rackfs_file.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/whole_file.h"
#include "fs/tree_path.h"

namespace rackfs::wait {

namespace {

constexpr std::string_view kRackfsType = "fuse.rackfs";

// Whether `path` is `prefix` or lies below it.
bool IsWithin(std::string_view path, std::string_view prefix) {
  if (prefix == "/") return true;
  // The next character must be a slash: "/mnt/rack" holds "/mnt/rack/a" but not "/mnt/rack2".
  return path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

}  // namespace

bool TryFindRackfsPath(const std::vector<MountEntry>& mounts, dev_t device,
                       std::string_view realPath, std::string& inside) {
  const MountEntry* best = nullptr;
  for (const MountEntry& mount : mounts) {
    if (mount.Type != kRackfsType || mount.Major != major(device) || mount.Minor != minor(device) ||
        !IsWithin(realPath, mount.MountPoint)) {
      continue;
    }
    // The innermost mount point holds the file.
    if (best == nullptr || mount.MountPoint.size() > best->MountPoint.size()) best = &mount;
  }
  if (best == nullptr) return false;
  // The mount point "/" is not cut off, as its slash is also the path's first.
  const std::string_view below =
      best->MountPoint == "/" ? realPath : realPath.substr(best->MountPoint.size());
  // A bind mount can show just a subtree: with root "/a" mounted at "/m", the file "/m/b" is
  // "/a/b" inside.
  inside = best->Root == "/" ? std::string(below) : best->Root + std::string(below);
  return true;
}

bool IsDigitalStatePath(std::string_view inside, bool& binary) {
  KindTreeNode node;
  if (!TryParseKindTreePath(SplitTreePath(inside), node) || node.File == nullptr) return false;
  // Only digital modules' files signal a change, and all of them do.
  if (KindInfo(node.KindOfModule).Files != FileSet::Digital) return false;
  binary = node.Kind == PathKind::ModuleStateBinary || node.Kind == PathKind::ChannelStateBinary;
  return true;
}

bool TryCheckRackfsFile(int fd, const std::string& name, bool& binary, std::string& reason) {
  StateFile file;
  if (!TryCheckRackfsFile(fd, name, file, reason)) return false;
  binary = file.Binary;
  return true;
}

bool TryCheckRackfsFile(int fd, const std::string& name, StateFile& file, std::string& reason) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    reason = "not a regular file";
    return false;
  }
  // realpath allocates the result with malloc, so free has to release it.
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
  if (!IsDigitalStatePath(inside, file.Binary)) {
    reason = "not a digital state file (only those signal a change)";
    return false;
  }
  KindTreeNode node;
  // Cannot fail here: IsDigitalStatePath has just parsed the same path.
  TryParseKindTreePath(SplitTreePath(inside), node);
  file.Channel = node.Channel;
  file.StateWidth = KindInfo(node.KindOfModule).StateWidth;
  // A module's file lies in the module's directory, a channel's two below.
  std::string directory = real.get();
  const int up = node.Channel < 0 ? 1 : 3;
  // Each round drops the last path part: three turn "/m/a/b/c" into "/m".
  for (int i = 0; i < up; ++i) directory.resize(directory.find_last_of('/'));
  file.EventsPath = directory + "/" + std::string(kEventsFileName);
  return true;
}

}  // namespace rackfs::wait
