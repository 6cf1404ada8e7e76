#pragma once

#include "fuse/fuse_api.h"

namespace rackfs {

// The tree's names and modes are fixed by the rack: creating, removing,
// renaming or linking a node is refused with EPERM (and so are mode and
// owner changes, which arrive with setattr, and mknod of anything but a
// regular file, which the handlers answer as a create). Without these members libfuse
// would answer ENOSYS, which tells a user the feature is missing rather than
// that the tree does not allow it. Sets mkdir, rmdir, unlink, rename,
// symlink and link; no other member is touched.
void BindNamespaceRefusals(fuse_lowlevel_ops& operations);

}  // namespace rackfs
