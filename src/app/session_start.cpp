#include "app/session_start.h"

#include "app/mount_lifecycle.h"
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
  // What libfuse returns from here becomes the private data of every later
  // callback: the filesystem handed to its main function.
  return userData;
}

}  // namespace rackfs
