#include "fs/input_sampler.h"

#include "common/signal_mask.h"

namespace rackfs {

InputSampler::InputSampler(std::chrono::milliseconds period, std::function<bool()> round)
    : period_(period), round_(std::move(round)) {}

InputSampler::~InputSampler() {
  Stop();
}

void InputSampler::Resume() {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  pending_ = true;
  if (!thread_.joinable()) {
    const ScopedSignalBlock blocked = BlockStopSignalsForNewThreads();
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  }
  wake_.notify_one();
}

void InputSampler::Stop() {
  std::jthread thread;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    thread = std::move(thread_);
  }
  // Requests the stop and joins outside the lock the thread waits on.
  thread = std::jthread();
}

void InputSampler::Run(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point next = Clock::now();
  while (!stop.stop_requested()) {
    if (!round_()) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, stop, [this] { return pending_; });
      pending_ = false;
      next = Clock::now();
      continue;
    }
    // A round that overran its period is not made up with a burst.
    next = std::max(next + period_, Clock::now());
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, stop, next, [] { return false; });
    pending_ = false;
  }
}

}  // namespace rackfs
