#include "fs/namespace_refusals.h"

#include <sys/types.h>

#include <cerrno>

namespace rackfs {

namespace {

// The kernel has looked the names up before any of these arrive, so a name
// that does not exist or one that is taken is answered there (ENOENT,
// EEXIST); what reaches the daemon is a well-formed request it refuses.

int MkdirRefused(const char* /*path*/, mode_t /*mode*/) {
  return -EPERM;
}

int MknodRefused(const char* /*path*/, mode_t /*mode*/, dev_t /*device*/) {
  return -EPERM;
}

int RemoveRefused(const char* /*path*/) {
  return -EPERM;
}

int RenameRefused(const char* /*from*/, const char* /*to*/, unsigned int /*flags*/) {
  return -EPERM;
}

int LinkRefused(const char* /*from*/, const char* /*to*/) {
  return -EPERM;
}

int ChmodRefused(const char* /*path*/, mode_t /*mode*/, fuse_file_info* /*fi*/) {
  return -EPERM;
}

int ChownRefused(const char* /*path*/, uid_t /*uid*/, gid_t /*gid*/, fuse_file_info* /*fi*/) {
  return -EPERM;
}

}  // namespace

void BindNamespaceRefusals(fuse_operations& operations) {
  operations.mkdir = MkdirRefused;
  operations.mknod = MknodRefused;
  operations.rmdir = RemoveRefused;
  operations.unlink = RemoveRefused;
  operations.rename = RenameRefused;
  operations.symlink = LinkRefused;
  operations.link = LinkRefused;
  operations.chmod = ChmodRefused;
  operations.chown = ChownRefused;
}

}  // namespace rackfs
