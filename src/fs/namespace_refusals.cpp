#include "fs/namespace_refusals.h"

#include <sys/types.h>

#include <cerrno>

namespace rackfs {

namespace {

// The kernel has looked the names up before any of these arrive, so a name
// that does not exist or one that is taken is answered there (ENOENT,
// EEXIST); what reaches the daemon is a well-formed request it refuses.

void Refuse(fuse_req_t request) {
  fuse_reply_err(request, EPERM);
}

void MkdirRefused(fuse_req_t request, fuse_ino_t /*parent*/, const char* /*name*/,
                  mode_t /*mode*/) {
  Refuse(request);
}

void RemoveRefused(fuse_req_t request, fuse_ino_t /*parent*/, const char* /*name*/) {
  Refuse(request);
}

void RenameRefused(fuse_req_t request, fuse_ino_t /*parent*/, const char* /*name*/,
                   fuse_ino_t /*newParent*/, const char* /*newName*/, unsigned int /*flags*/) {
  Refuse(request);
}

void SymlinkRefused(fuse_req_t request, const char* /*target*/, fuse_ino_t /*parent*/,
                    const char* /*name*/) {
  Refuse(request);
}

void LinkRefused(fuse_req_t request, fuse_ino_t /*node*/, fuse_ino_t /*newParent*/,
                 const char* /*newName*/) {
  Refuse(request);
}

}  // namespace

void BindNamespaceRefusals(fuse_lowlevel_ops& operations) {
  operations.mkdir = MkdirRefused;
  operations.rmdir = RemoveRefused;
  operations.unlink = RemoveRefused;
  operations.rename = RenameRefused;
  operations.symlink = SymlinkRefused;
  operations.link = LinkRefused;
}

}  // namespace rackfs
