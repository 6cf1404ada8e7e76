#include "app/session_start.h"

#include "app/program_state.h"

namespace rackfs {

void* StartSession(fuse_conn_info* /*connection*/, fuse_config* /*config*/) {
  fuse_context* context = fuse_get_context();
  void* userData = context != nullptr ? context->private_data : nullptr;
  // Nothing may leave here as an exception; Identify never raises.
  if (userData != nullptr) static_cast<ProgramState*>(userData)->Mount.Identify();
  return userData;
}

}  // namespace rackfs
