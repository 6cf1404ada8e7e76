#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mounted_rack.h"

namespace rackfs::bench {

// What the benchmarks of waiting share: the delay from a level change on
// the simulated rack to a waiter's wake, and the transcript's growth.

using Clock = std::chrono::steady_clock;

// Waits once on the descriptor; the moment it woke for a change, or nothing
// (a timeout, a wake that tells no change).
using WaitOnce = std::function<std::optional<Clock::time_point>(int fd)>;

// Microseconds from each change of digital input 0's channel 0 to the wake
// of a thread waiting on `fd` with `wait`, over and over. Each change comes
// once the thread waits anew, at a random phase against the 10 ms sampling;
// a change that no wake follows within 2 s is left out. The line is high
// again afterwards.
std::vector<double> ChangeToWake(const e2e::SimulatedRack& rack, int fd, int changes,
                                 const WaitOnce& wait);

// A poll(2) for POLLPRI of up to 2 s; once woken, the file is read at offset
// 0, so that the next poll waits for the next change.
std::optional<Clock::time_point> PollWake(int fd);

// The lines the file holds (a transcript's transfers).
size_t LineCount(const std::string& path);

}  // namespace rackfs::bench
