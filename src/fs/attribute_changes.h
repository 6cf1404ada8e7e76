#pragma once

#include <sys/stat.h>

#include "fs/path_resolution.h"
#include "fs/rack_filesystem.h"

namespace rackfs {

// Who asks for a change: the caller's user id.
struct Caller {
  uid_t Uid = 0;
};

// A change of attributes as libfuse's setattr hands it over (`valid` holds
// its FUSE_SET_ATTR_ bits), taken in the order mode, owner, size, times:
// mode and owner are refused (EPERM), a size is accepted as a truncation,
// times are recorded. As for any file: setting a given time needs the
// file's owner (or root, who may override that), EPERM otherwise; setting
// the times to now needs write access, which every file of an output has
// (mode 0666). The first refusal answers; 0 when all was taken.
int ChangeAttributes(RackFilesystem& fs, const TreeNode& node, const struct stat& wanted, int valid,
                     const Caller& caller);

}  // namespace rackfs
