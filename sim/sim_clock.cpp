/*
 * Reads the system's monotonic clock, which wall-time changes do not move, and sleeps only for
 * positive durations.
 */
#include "sim/sim_clock.h"

#include <thread>

namespace rackfs::sim {

SimClock::Duration SteadyClock::Now() const {
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

void SteadyClock::Sleep(Duration duration) {
  if (duration > Duration::zero()) std::this_thread::sleep_for(duration);
}

}  // namespace rackfs::sim
