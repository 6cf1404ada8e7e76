#pragma once

#include <sys/types.h>

#include <cstddef>

#include "fs/path_resolution.h"
#include "fs/rack_filesystem.h"
#include "fuse/fuse_api.h"

namespace rackfs {

// Answers a readdir of a directory node: the whole listing is made anew for
// each call and answered from the offset on (an entry's offset is its
// position plus one), as many entries with their inode and type as fit in
// `size` bytes. 0 once answered, or the listing's negated errno value
// (nothing answered).
int ReplyListing(fuse_req_t request, RackFilesystem& fs, const TreeNode& directory, size_t size,
                 off_t offset);

}  // namespace rackfs
