#pragma once

#include <sys/stat.h>

#include "fs/path_resolution.h"
#include "fs/rack_filesystem.h"

namespace rackfs {

// A change of attributes as libfuse's setattr hands it over (`valid` holds
// its FUSE_SET_ATTR_ bits), taken in the order mode, owner, size, times:
// mode and owner are refused (EPERM), a size is accepted as a truncation,
// times are recorded. The first refusal answers; 0 when all was taken.
int ChangeAttributes(RackFilesystem& fs, const TreeNode& node, const struct stat& wanted,
                     int valid);

}  // namespace rackfs
