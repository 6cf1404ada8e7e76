#include "app/stale_mount.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <optional>

#include "app/mount_table.h"
#include "common/console.h"

namespace rackfs {

namespace {

bool AnswersNotConnected(const std::string& path) {
  struct stat attributes {};
  return ::stat(path.c_str(), &attributes) != 0 && errno == ENOTCONN;
}

}  // namespace

bool ClearStaleMount(const std::string& mountPoint, const std::string& type, const char* table) {
  bool cleared = false;
  try {
    const std::string absolute = AbsoluteMountPoint(mountPoint);
    std::optional<uint64_t> previous;
    // Several crashed runs may have left mounts stacked on each other; each
    // detach uncovers the one below, which is looked at anew.
    while (AnswersNotConnected(mountPoint)) {
      const std::optional<MountEntry> top = TopMountAt(ReadMountTable(table), absolute);
      if (!top || top->Type != type || top->Id == previous) break;
      if (::umount2(absolute.c_str(), MNT_DETACH) != 0) break;
      Console::Out("Cleared a stale mount at " + mountPoint + ".");
      cleared = true;
      previous = top->Id;
    }
  } catch (const std::exception&) {
    // An unreadable mount table clears nothing; creating the mount point
    // then reports what is wrong.
  }
  return cleared;
}

}  // namespace rackfs
