#pragma once

#include <array>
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
// with a line for each module that could not be set. Such a module is owed
// its safe state: it is tried again every kRetryPeriod until it is set or
// until that module itself is written (writes to the others, and the next
// countdowns, leave it owed). The next write restarts the countdown.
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
  // A write came: the countdown starts again. A write to the watchdog file
  // touches no module; a write to an output module also ends what that
  // module was owed.
  void Restart();
  void Restart(const OutputModule& written);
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
  // A module that could not be set, and its count of writes before.
  struct Failure {
    OutputModule Module;
    uint64_t Writes = 0;
  };
  // Sets every module of `modules` safe; returns those that failed, having
  // reported each failure of a first round.
  std::vector<Failure> SetSafe(const std::vector<OutputModule>& modules, bool firstRound);
  // With the lock held: what the round owes, the failures not written since.
  void Owe(const std::vector<Failure>& failures);
  std::atomic<uint64_t>& WritesOf(const OutputModule& module);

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

  // Per output module, how many writes it took: a module written while its
  // safe state was being set is no longer owed it.
  std::array<std::array<std::atomic<uint64_t>, kModulesPerKind>, kModuleKindCount> writes_{};
  // Whether any module is owed, or a round of setting them is under way, so
  // that a write looks at what is owed only then.
  std::atomic<bool> anyOwed_{false};
  std::atomic<bool> setting_{false};

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<OutputModule> owed_;  // under mutex_
  std::thread thread_;              // last: started once the rest is in place
};

}  // namespace rackfs
