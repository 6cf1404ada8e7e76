#pragma once

#include <span>

#include "fs/path_resolution.h"
#include "fs/rack_filesystem.h"
#include "fuse/fuse_api.h"
#include "fuse/poll_handle.h"

namespace rackfs {

// poll(2) on a file. Every file is readable and writable as far as poll
// goes (POLLIN, POLLRDNORM, POLLOUT, POLLWRNORM): reading and writing never
// wait. A digital file's open file also reports POLLPRI and POLLERR while
// the file's content differs from what that open file last read (before its
// first read: from what its first poll found); reading it again clears
// that. A waiting poll (one with a handle) puts the file under the change
// watch, which wakes the waiter once at the next change. Analog files never
// report POLLPRI. The handle is always taken over: kept or destroyed.
int Poll(RackFilesystem& fs, const TreeNode& node, fuse_file_info* fi, PollHandle waiter,
         unsigned& revents);

// Called by a read of a digital file that sampled its module, with the
// open file's lock held: this is now what the open file has seen.
void NoteContentRead(OpenFile& file, const TreeNode& node, std::span<const char> bytes,
                     int32_t length);

}  // namespace rackfs
