#include "app/session_start.h"

#include <exception>
#include <string>

#include "app/mount_lifecycle.h"
#include "common/console.h"
#include "fs/rack_filesystem.h"

namespace rackfs {

bool MountInPlace(bool verbose) {
  // Nothing may leave here as an exception; Identify never raises.
  std::string tableError;
  const bool own = ProcessUnmountRecord().Mount.Identify("/proc/self/mountinfo", &tableError);
  if (verbose && !tableError.empty()) Console::Out("Error reading mountinfo: " + tableError);
  return own;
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
