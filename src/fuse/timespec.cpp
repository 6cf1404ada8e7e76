/*
 * Drops the remainder below 100 ns: 123456789 becomes 123456700, and the seconds stay as they are.
 */
#include "fuse/timespec.h"

namespace rackfs::Timespec {

timespec TruncateTo100ns(timespec value) {
  value.tv_nsec -= value.tv_nsec % 100;
  return value;
}

timespec FromUtcNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return TruncateTo100ns(now);
}

}  // namespace rackfs::Timespec
