#include "rackfs_file.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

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

// The kernel writes space, tab, line feed and backslash as three octal digits.
std::string Unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        out +=
            static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool ParseDevice(std::string_view text, unsigned& major, unsigned& minor) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  char* end = nullptr;
  const std::string majorText(text.substr(0, colon));
  const std::string minorText(text.substr(colon + 1));
  major = static_cast<unsigned>(std::strtoul(majorText.c_str(), &end, 10));
  if (majorText.empty() || *end != '\0') return false;
  minor = static_cast<unsigned>(std::strtoul(minorText.c_str(), &end, 10));
  return !minorText.empty() && *end == '\0';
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

std::string ReadMountInfo() {
  std::ifstream in("/proc/self/mountinfo");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> mounts;
  for (std::string_view line : Split(text, '\n')) {
    // id parent major:minor root mount-point options [optional...] - type source super
    const std::vector<std::string_view> fields = Split(line, ' ');
    size_t dash = 0;
    for (size_t i = 6; i < fields.size(); ++i) {
      if (fields[i] == "-") {
        dash = i;
        break;
      }
    }
    if (dash == 0 || dash + 1 >= fields.size()) continue;
    MountEntry entry;
    if (!ParseDevice(fields[2], entry.Major, entry.Minor)) continue;
    entry.Root = Unescape(fields[3]);
    entry.MountPoint = Unescape(fields[4]);
    entry.FsType = Unescape(fields[dash + 1]);
    mounts.push_back(std::move(entry));
  }
  return mounts;
}

bool TryFindRackfsPath(const std::vector<MountEntry>& mounts, dev_t device,
                       std::string_view realPath, std::string& inside) {
  const MountEntry* best = nullptr;
  for (const MountEntry& mount : mounts) {
    if (mount.FsType != kRackfsType || mount.Major != major(device) ||
        mount.Minor != minor(device) || !IsWithin(realPath, mount.MountPoint)) {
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
  std::string inside;
  if (!TryFindRackfsPath(ParseMountInfo(ReadMountInfo()), st.st_dev, real.get(), inside)) {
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
