#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/module_tables.h"
#include "modules/safe_state.h"

namespace rackfs {

// Brings the outputs to their safe state when nobody has written one for a
// while: a controlling script that hangs or died must not leave relays and
// heaters as they were. Armed, it costs one timer and no bus traffic: a
// write only moves the deadline, and the timer thread, woken at the old
// deadline, sleeps on to the new one.
//
// At expiry every output module that answered at start-up is set to its
// safe state with one request each, "Watchdog expired after S s without an
// output write; outputs set to their safe state." goes to standard error,
// with a line for each module that could not be set; those are tried again
// every kRetryPeriod until they are set or a write comes. The next write
// restarts the countdown.
class OutputWatchdog {
 public:
  static constexpr std::chrono::seconds kRetryPeriod{1};

  OutputWatchdog(ModuleTables& modules, const SafeState& safe, std::chrono::nanoseconds timeout,
                 std::string timeoutText);
  // Stops the timer thread.
  ~OutputWatchdog();
  OutputWatchdog(const OutputWatchdog&) = delete;
  OutputWatchdog& operator=(const OutputWatchdog&) = delete;

  // Starts the countdown (once the tree is mounted); later calls do nothing.
  void Start();
  // A write came: the countdown starts again, retries end.
  void Restart();
  // Ends the thread; the outputs stay as they are.
  void Stop();

  // What is left of the timeout: all of it before Start, zero once expired.
  std::chrono::nanoseconds TimeLeft() const;
  // The content of the tree's "watchdog" file: "timeout 5\nleft 3.250\n".
  std::string StatusText() const;

  // How many expiries there were; for tests.
  uint64_t Expiries() const { return expiries_.load(); }

 private:
  using Clock = std::chrono::steady_clock;

  void Run();
  // Sets every module of `modules` safe; returns those that failed, having
  // reported each failure once.
  std::vector<OutputModule> SetSafe(const std::vector<OutputModule>& modules, bool firstRound);

  ModuleTables& modules_;
  const SafeState safe_;
  const std::chrono::nanoseconds timeout_;
  const std::string timeoutText_;

  // The deadline in steady-clock ticks; moved by every write without a lock.
  std::atomic<Clock::rep> deadline_{0};
  std::atomic<bool> started_{false};
  // Set while expired, so that a write knows to wake the thread.
  std::atomic<bool> expired_{false};
  std::atomic<uint64_t> expiries_{0};

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;  // last: started once the rest is in place
};

}  // namespace rackfs
