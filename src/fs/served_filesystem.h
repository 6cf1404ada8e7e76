#pragma once

#include "fs/module_queues.h"
#include "fs/rack_filesystem.h"

namespace rackfs {

// What the session serves: the filesystem and the queues of its modules.
// Handed to libfuse as the session's user data.
struct ServedFilesystem {
  explicit ServedFilesystem(RackFilesystem& files) : Files(files), Queues(files.Modules) {}

  RackFilesystem& Files;
  ModuleQueues Queues;
};

}  // namespace rackfs
