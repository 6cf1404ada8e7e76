#pragma once

#include "fs/served_filesystem.h"
#include "fuse/fuse_api.h"

namespace rackfs {

// Places the handlers into libfuse's low-level table: lookup, getattr,
// setattr (size, times; mode and owner refused), readdir, readlink (a
// name's link in by-name), open, create,
// mknod (of a regular file, as a create; anything else refused),
// release, read, write, poll, init and destroy (which closes the module
// queues, stops the change sampling and frees what open files still hold),
// and the namespace refusals (namespace_refusals.h); every other member is
// left as it is.
//
// Each node has its inode for the whole session (node_inodes.h); a request
// for an inode runs the handlers on its node. Reads, writes and polls that
// reach a module's bus are served by that module (module_handoff.h):
// at once when it is idle and quick, else from its queue; everything else
// is answered at once. Entries and attributes may be cached by the kernel
// for a second. No exception reaches libfuse: anything unexpected answers
// EIO.
void BindOperations(fuse_lowlevel_ops& operations);

}  // namespace rackfs
