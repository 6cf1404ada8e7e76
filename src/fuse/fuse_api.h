#pragma once

// The one place that selects the libfuse API level. 3.14 is the oldest
// release the daemon supports; newer headers keep this API available.
#ifndef FUSE_USE_VERSION
#define FUSE_USE_VERSION 314
#endif

#include <fuse3/fuse.h>
