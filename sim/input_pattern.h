#pragma once

#include <optional>

#include "sim/sim_clock.h"

namespace rackfs::sim {

// An exact train of presses on one input line: Count presses, each active
// (the line pulled low) for On, then released for Off. A contact that
// bounces flips between its old and its new level every BounceStep for the
// first Bounce after each press and each release, starting with the new
// level. The levels are a function of the time alone, so a reader sees
// exactly the level the pattern holds at the moment of its read.
struct PulsePattern {
  SimClock::Duration On{};
  SimClock::Duration Off{};
  int Count = 0;
  SimClock::Duration Bounce{};
  SimClock::Duration BounceStep{std::chrono::milliseconds(1)};

  // Whether the line is active `since` after the pattern began; nothing once
  // the last release has run its course (the line is the rack's own again).
  std::optional<bool> ActiveAt(SimClock::Duration since) const;
  // When the pattern is over, from its start.
  SimClock::Duration Length() const { return (On + Off) * Count; }
};

}  // namespace rackfs::sim
