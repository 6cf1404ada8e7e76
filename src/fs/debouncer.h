#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "modules/module_kinds.h"

namespace rackfs {

// The debounced levels of one module's channels from its samples in
// order: a channel with a debounce time takes a new level only once every
// sample for that long has shown it; the others take each sample's level.
// The first sample is taken as it is. Not thread-safe: one owner feeds it.
class Debouncer {
 public:
  using Clock = std::chrono::steady_clock;

  // Milliseconds per channel, 0 for none.
  explicit Debouncer(const std::array<uint32_t, kMaxStateWidth>& milliseconds);

  // One sample's word at its moment; the debounced word after it.
  uint16_t Feed(Clock::time_point time, uint16_t word);
  // A sample that failed: what was held so far no longer counts as held.
  void FeedFailure();

  std::optional<uint16_t> Word() const { return word_; }
  // The debounced word with the bits of channels without a debounce time
  // taken from `sampled` (a read's own sample).
  uint16_t Apply(uint16_t sampled) const;

 private:
  std::array<Clock::duration, kMaxStateWidth> hold_{};
  uint16_t debouncedMask_ = 0;
  std::optional<uint16_t> word_;
  // Per channel: since when the sampled level differs from the debounced
  // one, or nothing while they agree.
  std::array<std::optional<Clock::time_point>, kMaxStateWidth> since_{};
};

}  // namespace rackfs
