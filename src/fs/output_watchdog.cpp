#include "fs/output_watchdog.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/console.h"
#include "common/signal_mask.h"

namespace rackfs {

OutputWatchdog::OutputWatchdog(ModuleTables& modules, const SafeState& safe,
                               std::chrono::nanoseconds timeout, std::string timeoutText)
    : modules_(modules), safe_(safe), timeout_(timeout), timeoutText_(std::move(timeoutText)) {}

OutputWatchdog::~OutputWatchdog() {
  Stop();
}

void OutputWatchdog::Start() {
  std::lock_guard lock(mutex_);
  if (started_.load() || stopping_) return;
  deadline_.store((Clock::now() + timeout_).time_since_epoch().count());
  started_.store(true);
  // The stop signals belong to libfuse's threads.
  const ScopedSignalBlock stopSignals = BlockStopSignalsForNewThreads();
  thread_ = std::thread(&OutputWatchdog::Run, this);
}

void OutputWatchdog::Restart() {
  if (!started_.load()) return;
  deadline_.store((Clock::now() + timeout_).time_since_epoch().count());
  // Armed, the thread finds the new deadline when the old one comes; only
  // an expired watchdog waits for this call.
  if (expired_.load()) {
    std::lock_guard lock(mutex_);
    wake_.notify_all();
  }
}

void OutputWatchdog::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::chrono::nanoseconds OutputWatchdog::TimeLeft() const {
  if (!started_.load()) return timeout_;
  if (expired_.load()) return std::chrono::nanoseconds::zero();
  const Clock::duration left = Clock::duration(deadline_.load()) - Clock::now().time_since_epoch();
  return std::clamp<std::chrono::nanoseconds>(left, std::chrono::nanoseconds::zero(), timeout_);
}

std::string OutputWatchdog::StatusText() const {
  // Read once: "left 0.000" just before the expiry and after it look alike,
  // the last line tells them apart.
  const bool expired = started_.load() && expired_.load();
  const double left = expired ? 0.0 : std::chrono::duration<double>(TimeLeft()).count();
  char text[48];
  std::snprintf(text, sizeof text, "left %.3f\n", left);
  return "timeout " + timeoutText_ + "\n" + text + (expired ? "expired yes\n" : "expired no\n");
}

std::vector<OutputModule> OutputWatchdog::SetSafe(const std::vector<OutputModule>& modules,
                                                  bool firstRound) {
  std::vector<OutputModule> failed;
  std::vector<std::string> lines;
  const std::vector<std::string> errors = TrySetSafeStates(modules_, safe_, modules);
  for (size_t i = 0; i < modules.size(); ++i) {
    const OutputModule& module = modules[i];
    const std::string& error = errors[i];
    if (!error.empty()) {
      failed.push_back(module);
      if (firstRound) {
        lines.push_back("Watchdog could not set " + OutputModuleName(module) +
                        " to its safe state: " + error + "; trying again every second.");
      }
    } else if (!firstRound) {
      lines.push_back("Watchdog set " + OutputModuleName(module) + " to its safe state.");
    }
  }
  if (firstRound) {
    Console::Err("Watchdog expired after " + timeoutText_ +
                 " s without an output write; outputs set to their safe state.");
  }
  for (const std::string& line : lines) Console::Err(line);
  return failed;
}

void OutputWatchdog::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // Armed: sleep to the deadline; writes meanwhile may have moved it on.
    Clock::rep deadline = deadline_.load();
    for (;;) {
      wake_.wait_until(lock, Clock::time_point(Clock::duration(deadline)),
                       [&] { return stopping_; });
      if (stopping_) return;
      const Clock::rep current = deadline_.load();
      if (Clock::now().time_since_epoch().count() >= current) {
        deadline = current;
        break;
      }
      deadline = current;
    }

    // Expired. A write from here on moves the deadline away from the one
    // that passed, which ends the retries and arms the watchdog again.
    expired_.store(true);
    const auto written = [&] { return deadline_.load() != deadline; };
    lock.unlock();
    std::vector<OutputModule> failing = SetSafe(AnsweringOutputModules(modules_), true);
    expiries_.fetch_add(1);
    lock.lock();
    while (!failing.empty()) {
      wake_.wait_for(lock, kRetryPeriod, [&] { return stopping_ || written(); });
      if (stopping_ || written()) break;
      lock.unlock();
      failing = SetSafe(failing, false);
      lock.lock();
    }
    wake_.wait(lock, [&] { return stopping_ || written(); });
    expired_.store(false);
  }
}

}  // namespace rackfs
