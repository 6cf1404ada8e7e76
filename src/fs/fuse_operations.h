#pragma once

#include "fs/module_queues.h"
#include "fs/rack_filesystem.h"
#include "fuse/fuse_api.h"

namespace rackfs {

// What the session serves: the filesystem and the queues of its modules.
// Handed to libfuse as the session's user data.
struct ServedFilesystem {
  // The modules' samples take their turns on the modules' queues while the
  // queues exist.
  explicit ServedFilesystem(RackFilesystem& files) : Files(files), Queues(files.Modules) {
    Files.Watch.Sampling().RunSamplesOn(
        [this](ModuleKind kind, int32_t module, ModuleQueues::Task& task) {
          return Queues.Submit(kind, module, task);
        });
  }
  ~ServedFilesystem() { Files.Watch.Sampling().RunSamplesOn(nullptr); }
  ServedFilesystem(const ServedFilesystem&) = delete;
  ServedFilesystem& operator=(const ServedFilesystem&) = delete;

  RackFilesystem& Files;
  ModuleQueues Queues;
};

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
// for an inode runs the path handlers on the node's shortest path. Reads,
// writes and polls of a module's files go to that module's queue and are
// answered from its thread; everything else is answered at once. Entries
// and attributes may be cached by the kernel for a second. No exception
// reaches libfuse: anything unexpected answers EIO.
void BindOperations(fuse_lowlevel_ops& operations);

}  // namespace rackfs
