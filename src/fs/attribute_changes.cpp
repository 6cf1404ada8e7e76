#include "fs/attribute_changes.h"

#include <cerrno>
#include <ctime>

#include "fs/file_operations.h"
#include "fuse/fuse_api.h"

namespace rackfs {

namespace {

// One time of the change: the marker for "now", the time given, or the
// marker for "leave it".
timespec WantedTime(int valid, int setNow, int set, const timespec& given) {
  if ((valid & setNow) != 0) return {0, UTIME_NOW};
  if ((valid & set) != 0) return given;
  return {0, UTIME_OMIT};
}

}  // namespace

int ChangeAttributes(RackFilesystem& fs, const TreeNode& node, const struct stat& wanted, int valid,
                     const Caller& caller) {
  // A tree whose modes and owners are fixed by the rack: refused before
  // anything else is looked at, so that a chmod never half-succeeds.
  if ((valid & FUSE_SET_ATTR_MODE) != 0) return -EPERM;
  if ((valid & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) != 0) return -EPERM;
  if ((valid & FUSE_SET_ATTR_SIZE) != 0) {
    if (const int result = Truncate(fs, node); result != 0) return result;
  }
  if ((valid & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME)) == 0) return 0;
  const bool givenTime =
      ((valid & FUSE_SET_ATTR_ATIME) != 0 && (valid & FUSE_SET_ATTR_ATIME_NOW) == 0) ||
      ((valid & FUSE_SET_ATTR_MTIME) != 0 && (valid & FUSE_SET_ATTR_MTIME_NOW) == 0);
  if (givenTime && caller.Uid != fs.OwnerUid && caller.Uid != 0) return -EPERM;
  const timespec times[2] = {
      WantedTime(valid, FUSE_SET_ATTR_ATIME_NOW, FUSE_SET_ATTR_ATIME, wanted.st_atim),
      WantedTime(valid, FUSE_SET_ATTR_MTIME_NOW, FUSE_SET_ATTR_MTIME, wanted.st_mtim),
  };
  return Utimens(fs, node, times);
}

}  // namespace rackfs
