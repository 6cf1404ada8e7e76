#include "app/session_start.h"

#include <exception>
#include <string>

#include "app/mount_lifecycle.h"
#include "common/console.h"
#include "fs/rack_filesystem.h"
#include "fuse/session_end.h"

namespace rackfs {

void MountInPlace() {
  // Nothing may leave here as an exception; Identify never raises.
  ProcessUnmountRecord().Mount.Identify();
}

void* StartSession(fuse_conn_info* /*connection*/, fuse_config* /*config*/) {
  fuse_context* context = fuse_get_context();
  void* userData = context != nullptr ? context->private_data : nullptr;
  LibFuse::AdoptSession();
  MountInPlace();
  // The watchdog counts from the moment the tree is there.
  if (userData != nullptr) {
    if (OutputWatchdog* watchdog = static_cast<RackFilesystem*>(userData)->Watchdog) {
      try {
        watchdog->Start();
      } catch (const std::exception& e) {
        Console::Err(std::string("Watchdog could not start: ") + e.what());
      }
    }
  }
  // What libfuse returns from here becomes the private data of every later
  // callback: the filesystem handed to its main function.
  return userData;
}

}  // namespace rackfs
