#pragma once

#include "fuse/fuse_api.h"

namespace rackfs {

// The tree's names and modes are fixed by the rack: creating, removing,
// renaming or linking a node, or changing its mode or owner, is refused with
// EPERM. Without these members libfuse would answer ENOSYS, which tells a
// user the feature is missing rather than that the tree does not allow it.
// Sets mkdir, mknod, rmdir, unlink, rename, symlink, link, chmod and chown;
// no other member is touched.
void BindNamespaceRefusals(fuse_operations& operations);

}  // namespace rackfs
