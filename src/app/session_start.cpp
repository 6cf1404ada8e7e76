#include "app/session_start.h"

#include "app/mount_lifecycle.h"

namespace rackfs {

void MountInPlace() {
  // Nothing may leave here as an exception; Identify never raises.
  ProcessUnmountRecord().Mount.Identify();
}

}  // namespace rackfs
