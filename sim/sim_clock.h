#pragma once

#include <atomic>
#include <chrono>

namespace rackfs::sim {

// Time as the device models see it: conversion timing, bus delays and the
// times in the transcript. Tests inject a manual clock to make timing exact.
class SimClock {
 public:
  using Duration = std::chrono::nanoseconds;

  virtual ~SimClock() = default;
  // Time since an arbitrary, fixed epoch; never goes backwards.
  virtual Duration Now() const = 0;
  // Blocks (or, for a manual clock, advances) for the given time.
  virtual void Sleep(Duration duration) = 0;
};

// The real steady clock.
class SteadyClock final : public SimClock {
 public:
  Duration Now() const override;
  void Sleep(Duration duration) override;
};

// Moves only when told to: by Advance or by a model's Sleep.
class ManualClock final : public SimClock {
 public:
  Duration Now() const override { return Duration(now_.load()); }
  void Sleep(Duration duration) override { Advance(duration); }
  void Advance(Duration duration) { now_.fetch_add(duration.count()); }

 private:
  std::atomic<Duration::rep> now_{0};
};

}  // namespace rackfs::sim
