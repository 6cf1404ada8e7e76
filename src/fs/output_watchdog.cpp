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
  // Stored before started_, so whoever sees the watchdog started also finds a real deadline.
  deadline_.store((Clock::now() + timeout_).time_since_epoch().count());
  started_.store(true);
  // The stop signals belong to libfuse's threads.
  const ScopedSignalBlock stopSignals = BlockStopSignalsForNewThreads();
  thread_ = std::thread(&OutputWatchdog::Run, this);
}

void OutputWatchdog::Restart() {
  if (!started_.load()) return;
  // Stored before expired_ is read, while Run sets expired_ before comparing deadlines. Whichever
  // comes first, either Run sees the write or this call wakes it.
  deadline_.store((Clock::now() + timeout_).time_since_epoch().count());
  // Armed, the thread finds the new deadline when the old one comes; only
  // an expired watchdog waits for this call.
  if (expired_.load()) {
    // Taking the mutex keeps the notify from falling between Run's check of the deadline and its
    // sleep.
    std::lock_guard lock(mutex_);
    wake_.notify_all();
  }
}

void OutputWatchdog::Restart(const OutputModule& written) {
  // Counted before looking: a round that began before this write finds the
  // count moved, one that ends after it has published what it owes.
  WritesOf(written).fetch_add(1);
  if (anyOwed_.load() || setting_.load()) {
    std::lock_guard lock(mutex_);
    std::erase(owed_, written);
    if (!setting_.load()) anyOwed_.store(!owed_.empty());
  }
  Restart();
}

std::atomic<uint64_t>& OutputWatchdog::WritesOf(const OutputModule& module) {
  return writes_[static_cast<size_t>(module.Kind)][static_cast<size_t>(module.Index)];
}

void OutputWatchdog::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined without the mutex, which Run needs to get out of its wait.
  if (thread_.joinable()) thread_.join();
}

std::chrono::nanoseconds OutputWatchdog::TimeLeft() const {
  if (!started_.load()) return timeout_;
  if (expired_.load()) return std::chrono::nanoseconds::zero();
  const Clock::duration left = Clock::duration(deadline_.load()) - Clock::now().time_since_epoch();
  // A deadline that has passed before Run marks the expiry would come out negative, so it shows as
  // zero.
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

std::vector<OutputWatchdog::Failure> OutputWatchdog::SetSafe(
    const std::vector<OutputModule>& modules, bool firstRound) {
  std::vector<uint64_t> writesBefore;
  for (const OutputModule& module : modules) writesBefore.push_back(WritesOf(module).load());
  std::vector<Failure> failed;
  std::vector<std::string> lines;
  const std::vector<std::string> errors = TrySetSafeStates(modules_, safe_, modules);
  for (size_t i = 0; i < modules.size(); ++i) {
    const OutputModule& module = modules[i];
    const std::string& error = errors[i];
    if (!error.empty()) {
      failed.push_back({module, writesBefore[i]});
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

void OutputWatchdog::Owe(const std::vector<Failure>& failures) {
  owed_.clear();
  for (const Failure& failure : failures) {
    if (WritesOf(failure.Module).load() == failure.Writes) owed_.push_back(failure.Module);
  }
  anyOwed_.store(!owed_.empty());
  setting_.store(false);
}

void OutputWatchdog::Run() {
  std::unique_lock lock(mutex_);
  // The deadline that passed, while expired: a write moves the deadline
  // away from it, which arms the watchdog again.
  Clock::rep passed = 0;
  Clock::time_point nextRetry = Clock::time_point::max();
  while (!stopping_) {
    const bool expired = expired_.load();
    Clock::time_point wake =
        expired ? Clock::time_point::max() : Clock::time_point(Clock::duration(deadline_.load()));
    if (!owed_.empty()) wake = std::min(wake, nextRetry);
    const auto rearmed = [&] { return expired_.load() && deadline_.load() != passed; };
    if (wake == Clock::time_point::max()) {
      wake_.wait(lock, [&] { return stopping_ || rearmed(); });
    } else {
      wake_.wait_until(lock, wake, [&] { return stopping_ || rearmed(); });
    }
    if (stopping_) return;
    if (rearmed()) {
      expired_.store(false);
      continue;
    }
    const Clock::time_point now = Clock::now();
    const Clock::rep deadline = deadline_.load();
    if (!expired_.load() && now.time_since_epoch().count() >= deadline) {
      // Expired. Every answering module is set, the owed ones among them.
      expired_.store(true);
      passed = deadline;
      setting_.store(true);
      lock.unlock();
      const std::vector<Failure> failing = SetSafe(AnsweringOutputModules(modules_), true);
      expiries_.fetch_add(1);
      lock.lock();
      Owe(failing);
    } else if (!owed_.empty() && now >= nextRetry) {
      const std::vector<OutputModule> trying = owed_;
      setting_.store(true);
      lock.unlock();
      const std::vector<Failure> failing = SetSafe(trying, false);
      lock.lock();
      Owe(failing);
    } else {
      continue;  // the deadline moved on: sleep on to it
    }
    nextRetry = Clock::now() + kRetryPeriod;
  }
}

}  // namespace rackfs
