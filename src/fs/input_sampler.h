#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace rackfs {

// A thread that runs one sampling round every period while there is
// something to sample, and sleeps without a timer while there is not. The
// round says which: it returns false when nothing is left, and Resume wakes
// the thread again. Started by the first Resume (with the stop signals
// blocked, which belong to libfuse's own threads); Stop and the destructor
// end it and wait for a round in progress.
class InputSampler {
 public:
  InputSampler(std::chrono::milliseconds period, std::function<bool()> round);
  ~InputSampler();
  InputSampler(const InputSampler&) = delete;
  InputSampler& operator=(const InputSampler&) = delete;

  void Resume();
  // Idempotent; after it Resume does nothing.
  void Stop();

 private:
  void Run(std::stop_token stop);

  const std::chrono::milliseconds period_;
  const std::function<bool()> round_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool pending_ = false;
  bool stopped_ = false;
  std::jthread thread_;
};

}  // namespace rackfs
