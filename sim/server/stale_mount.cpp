#include "sim/server/stale_mount.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace rackfs::sim {

const char* const kServerFsType = "fuse.rackfs-sim";

namespace {

// The kernel writes space, tab, newline and backslash in mount paths as
// three-digit octal escapes.
std::string DecodeMountField(const std::string& field) {
  std::string decoded;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        decoded += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    decoded += field[i];
  }
  return decoded;
}

}  // namespace

std::string AbsoluteMountPath(const std::string& path) {
  std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  return absolute;
}

std::string MountedType(const std::string& absolutePath) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  std::string type;
  // Later lines are later mounts: the last match is the one on top.
  while (std::getline(table, line)) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;) fields.push_back(field);
    if (fields.size() < 5 || DecodeMountField(fields[4]) != absolutePath) continue;
    // Optional fields end at "-"; the type follows it.
    for (size_t i = 5; i + 1 < fields.size(); ++i) {
      if (fields[i] == "-") {
        type = fields[i + 1];
        break;
      }
    }
  }
  return type;
}

bool ClearStaleMount(const std::string& mountPoint) {
  const std::string path = AbsoluteMountPath(mountPoint);
  bool cleared = false;
  // Crashed runs may have left several mounts stacked on the path; each
  // detach uncovers the one below. The bound only guards against a mount
  // table that never changes.
  for (int attempt = 0; attempt < 64; ++attempt) {
    struct stat attributes {};
    const bool disconnected = ::stat(path.c_str(), &attributes) != 0 && errno == ENOTCONN;
    const std::string type = MountedType(path);
    if (!disconnected && type.empty()) return cleared;
    if (!disconnected && type != kServerFsType) {
      throw std::runtime_error(path + " has a " + type + " file system mounted on it already");
    }
    if (::umount2(path.c_str(), MNT_DETACH) != 0) {
      throw std::runtime_error("cannot remove the stale mount at " + path + ": " +
                               std::strerror(errno));
    }
    cleared = true;
  }
  throw std::runtime_error("cannot remove the stale mounts at " + path);
}

}  // namespace rackfs::sim
