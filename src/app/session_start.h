#pragma once

#include "fuse/fuse_api.h"

namespace rackfs {

// The operations table's `init`: libfuse calls it once its mount is in place
// and before any request is served, with the filesystem as user data. It
// makes the session the one a stop ends, calls MountInPlace and leaves every
// setting as it is.
void* StartSession(fuse_conn_info* connection, fuse_config* config);

// The one place that learns that libfuse's mount is in place: identifies
// the daemon's own mount in the process's unmount record. Sends no request
// to the mount, so it may run before libfuse serves anything.
void MountInPlace();

}  // namespace rackfs
