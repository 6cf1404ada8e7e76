#pragma once

// The one place that selects the libfuse API level. 3.14 is the oldest
// release the daemon supports; newer headers keep this API available.
#ifndef FUSE_USE_VERSION
#define FUSE_USE_VERSION 314
#endif

// Through pkg-config's include directory, never as <fuse3/fuse.h>: that
// spelling finds the system's headers even when building against another
// libfuse, and their declarations do not match its library.
#include <fuse.h>
// The session calls (ending a session from another thread).
#include <fuse_lowlevel.h>
