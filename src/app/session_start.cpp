#include "app/session_start.h"

#include <exception>
#include <string>

#include "app/mount_lifecycle.h"
#include "common/console.h"
#include "fs/rack_filesystem.h"

namespace rackfs {

void MountInPlace() {
  // Nothing may leave here as an exception; Identify never raises.
  ProcessUnmountRecord().Mount.Identify();
}

void StartWatchdog(RackFilesystem& filesystem) {
  // The watchdog counts from the moment the tree is there.
  if (OutputWatchdog* watchdog = filesystem.Watchdog) {
    try {
      watchdog->Start();
    } catch (const std::exception& e) {
      Console::Err(std::string("Watchdog could not start: ") + e.what());
    }
  }
}

}  // namespace rackfs
