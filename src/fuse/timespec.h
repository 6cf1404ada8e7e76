#pragma once

#include <ctime>

namespace rackfs::Timespec {

// The real-time clock at 100-nanosecond resolution: tv_nsec is always a
// multiple of 100, truncated, never rounded. The one clock reading used for
// every time the filesystem reports.
timespec FromUtcNow();

// Truncates a nanosecond reading to whole 100-nanosecond units.
timespec TruncateTo100ns(timespec value);

}  // namespace rackfs::Timespec
