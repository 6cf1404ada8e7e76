/*
 * Holds back level changes on channels with a debounce time. Feed keeps the debounced word and,
 * per channel, the moment a differing level first showed; FeedFailure clears those moments, and
 * Apply merges the word into a sample without changing anything.
 */
#include "fs/debouncer.h"

namespace rackfs {

Debouncer::Debouncer(const std::array<uint32_t, kMaxStateWidth>& milliseconds) {
  for (size_t channel = 0; channel < hold_.size(); ++channel) {
    hold_[channel] = std::chrono::milliseconds(milliseconds[channel]);
    if (milliseconds[channel] != 0) {
      debouncedMask_ = static_cast<uint16_t>(debouncedMask_ | 1u << channel);
    }
  }
}

uint16_t Debouncer::Feed(Clock::time_point time, uint16_t word) {
  if (!word_) {
    word_ = word;
    return word;
  }
  // Debounced channels start from their old level, the others take the sample's.
  uint16_t next = static_cast<uint16_t>((*word_ & debouncedMask_) | (word & ~debouncedMask_));
  for (size_t channel = 0; channel < hold_.size(); ++channel) {
    const auto bit = static_cast<uint16_t>(1u << channel);
    if ((debouncedMask_ & bit) == 0) continue;
    if ((word & bit) == (*word_ & bit)) {
      since_[channel].reset();  // a bounce back: the hold starts again
      continue;
    }
    if (!since_[channel]) since_[channel] = time;
    // With a hold of 20 ms, differing samples at 0, 10 and 20 ms flip the bit at the third.
    if (time - *since_[channel] >= hold_[channel]) {
      next = static_cast<uint16_t>(next ^ bit);
      since_[channel].reset();
    }
  }
  word_ = next;
  return next;
}

void Debouncer::FeedFailure() {
  for (auto& since : since_) since.reset();
}

uint16_t Debouncer::Apply(uint16_t sampled) const {
  if (!word_) return sampled;
  return static_cast<uint16_t>((*word_ & debouncedMask_) | (sampled & ~debouncedMask_));
}

}  // namespace rackfs
