#pragma once

#include "fuse/fuse_api.h"

namespace rackfs {

// Places the handlers (getattr, readdir, readlink, open, read, write, create, truncate,
// utimens, release, poll, and destroy, which stops the change sampling and
// frees what open files still hold at the session's end) and the namespace
// refusals (namespace_refusals.h) into the table and leaves every other member
// as it is.
// The callbacks take the RackFilesystem from libfuse's private data (the
// pointer handed to the main function) and never let an exception reach libfuse:
// anything unexpected answers -EIO. No init callback is set, so libfuse keeps
// its own inode handling.
void BindOperations(fuse_operations& operations);

}  // namespace rackfs
