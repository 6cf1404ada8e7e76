#pragma once

#include "fuse/fuse_api.h"

namespace rackfs {

// The operations table's `init`: libfuse calls it once its mount is in place
// and before any request is served, with the program state as user data. It
// identifies the daemon's own mount and leaves every setting as it is.
void* StartSession(fuse_conn_info* connection, fuse_config* config);

}  // namespace rackfs
