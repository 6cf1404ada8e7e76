#include "rackfs_file.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/whole_file.h"

namespace rackfs::wait {

namespace {

constexpr std::string_view kRackfsType = "fuse.rackfs";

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

bool IsIndex(std::string_view text, unsigned limit) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const size_t first = text.find_first_not_of('0');
  if (first == std::string_view::npos) return true;  // all zeros
  const std::string_view digits = text.substr(first);
  return digits.size() <= 2 && static_cast<unsigned>(std::stoul(std::string(digits))) < limit;
}

bool IsStateName(std::string_view name, bool& binary) {
  if (name == "state.txt") {
    binary = false;
    return true;
  }
  if (name == "state.bin") {
    binary = true;
    return true;
  }
  return false;
}

// Whether `path` is `prefix` or lies below it.
bool IsWithin(std::string_view path, std::string_view prefix) {
  if (prefix == "/") return true;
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
  const std::string_view below =
      best->MountPoint == "/" ? realPath : realPath.substr(best->MountPoint.size());
  inside = best->Root == "/" ? std::string(below) : best->Root + std::string(below);
  return true;
}

bool IsDigitalStatePath(std::string_view inside, bool& binary) {
  const std::vector<std::string_view> pieces = Split(inside, '/');
  if (pieces.size() != 3 && pieces.size() != 5) return false;
  if (pieces[0] != "digital-input" && pieces[0] != "digital-output") return false;
  if (!IsIndex(pieces[1], 8)) return false;
  if (pieces.size() == 5 && (pieces[2] != "channel" || !IsIndex(pieces[3], 16))) return false;
  return IsStateName(pieces.back(), binary);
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
