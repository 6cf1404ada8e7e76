#include "app/session_start.h"

#include "app/mount_lifecycle.h"

namespace rackfs {

void StartSession() {
  // Identify never raises.
  ProcessUnmountRecord().Mount.Identify();
}

}  // namespace rackfs
