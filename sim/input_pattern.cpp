#include "sim/input_pattern.h"

namespace rackfs::sim {

std::optional<bool> PulsePattern::ActiveAt(SimClock::Duration since) const {
  if (Count <= 0 || since < SimClock::Duration::zero() || since >= Length()) return std::nullopt;
  const SimClock::Duration inPulse = since % (On + Off);
  const bool pressed = inPulse < On;
  const SimClock::Duration sinceEdge = pressed ? inPulse : inPulse - On;
  if (sinceEdge < Bounce && BounceStep > SimClock::Duration::zero()) {
    // Odd steps of the burst fall back to the level before the edge.
    if ((sinceEdge / BounceStep) % 2 == 1) return !pressed;
  }
  return pressed;
}

}  // namespace rackfs::sim
