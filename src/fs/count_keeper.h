#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "fs/count_state_file.h"
#include "fs/edge_counts.h"

namespace rackfs {

// Keeps the counts in the state directory: saved at most once a second
// while they change (so a crash loses at most the last second), and at
// every stop. A save that fails (a full disk) leaves the counting going on
// and says so on the console, at most once a minute.
class CountKeeper {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kSavePeriod{1};
  static constexpr std::chrono::seconds kFailureLinePeriod{60};

  CountKeeper(EdgeCounts& counts, CountStateFile file);
  ~CountKeeper();
  CountKeeper(const CountKeeper&) = delete;
  CountKeeper& operator=(const CountKeeper&) = delete;

  // Loads the saved counts into the counters (the lines of Load and
  // Restore go to the console). Before Start.
  void Load();
  // Starts the thread that saves once a second while the counts change.
  void Start();
  // Saves what changed since the last save and ends the thread; safe to
  // call from any thread, more than once (a later call saves again if
  // something changed).
  void Stop();

  // One save if the counts changed since the last one, at the moment `now`;
  // the thread's work, callable directly in tests. True when a failure line
  // was written.
  bool SaveIfChanged(Clock::time_point now);

 private:
  void Run(std::stop_token stop);

  EdgeCounts& counts_;
  const CountStateFile file_;
  std::mutex saveMutex_;  // one save at a time
  std::optional<uint64_t> saved_;
  std::optional<Clock::time_point> lastFailureLine_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

}  // namespace rackfs
