#pragma once

#include <cstdint>
#include <utility>

#include "fs/module_queues.h"
#include "fs/pending_requests.h"
#include "fs/rack_filesystem.h"

namespace rackfs {

// What the session serves: the filesystem and the queues of its modules.
// Handed to libfuse as the session's user data.
struct ServedFilesystem {
  // The modules' samples take their turns on the modules' queues while the
  // queues exist. A sample the queues refuse is answered by them at once
  // (serve = false), which tells the sampling it was not taken.
  explicit ServedFilesystem(RackFilesystem& files) : Files(files), Queues(files.Modules) {
    Files.Watch.Sampling().RunSamplesOn(
        [this](ModuleKind kind, int32_t module, ModuleQueues::Task& task) {
          Queues.Submit(kind, module, std::move(task));
          return true;
        });
  }
  ~ServedFilesystem() { Files.Watch.Sampling().RunSamplesOn(nullptr); }
  ServedFilesystem(const ServedFilesystem&) = delete;
  ServedFilesystem& operator=(const ServedFilesystem&) = delete;

  RackFilesystem& Files;
  // The records of the requests waiting in the queues; before the queues,
  // which give back what they still hold as they close.
  PendingRequests Pending;
  ModuleQueues Queues;
};

}  // namespace rackfs
