/*
 * Limits failure lines per file and sums up the rest. Report prints a line or holds it back under
 * the mutex; a held line wakes Run, which sleeps until a window ends and has FlushDue print the
 * summary. The sink is called without the lock, from reporting threads and the flusher alike, so
 * it must stand concurrent calls.
 */
#include "fs/failure_log.h"

#include <utility>
#include <vector>

#include "common/console.h"
#include "common/signal_mask.h"

namespace rackfs {

FailureLog::FailureLog(std::function<void(std::string_view)> sink)
    : sink_(sink ? std::move(sink) : [](std::string_view line) { Console::Err(line); }) {}

// The thread is joined before the last flush, so the two cannot overlap; the maximum time makes
// every window count as over.
FailureLog::~FailureLog() {
  if (flusher_.joinable()) {
    flusher_.request_stop();
    wake_.notify_all();
    flusher_.join();
  }
  // What is still held is told before the daemon goes.
  FlushDue(Clock::time_point::max());
}

std::string FailureLog::SummaryLine(std::string_view name, uint64_t count, std::string_view last) {
  return std::to_string(count) + " more failure" + (count == 1 ? "" : "s") + " of " +
         std::string(name) + " not printed; the last: " + std::string(last);
}

// Of 12 failures within one window, 10 print and 2 are held for a summary.
void FailureLog::Report(Key key, std::string_view name, std::string line) {
  const Clock::time_point now = Clock::now();
  std::string summary;
  {
    std::lock_guard lock(mutex_);
    auto [it, added] = files_.try_emplace(key);
    FileState& file = it->second;
    if (added) file.Name = std::string(name);
    if (added || now - file.WindowStart >= kWindow) {
      // Held is still above zero only if the flusher has not come by yet; both clear it under the
      // mutex, so no count is told twice.
      if (file.Held > 0) summary = SummaryLine(file.Name, file.Held, file.Last);
      file.WindowStart = now;
      file.Printed = 0;
      file.Held = 0;
    }
    if (file.Printed >= kLinesPerSecond) {
      ++file.Held;
      file.Last = std::move(line);
      if (!flusher_.joinable()) {
        // A new thread inherits its creator's signal mask, so the block must be in place before
        // the thread starts.
        const ScopedSignalBlock stopSignals = BlockStopSignalsForNewThreads();
        flusher_ = std::jthread([this](std::stop_token stop) { Run(stop); });
      }
      wake_.notify_all();
      // A moved-from string has unspecified content; clearing it keeps the held line from printing
      // below.
      line.clear();
    } else {
      ++file.Printed;
    }
  }
  // Printed outside the lock: a slow standard error must not hold the others.
  if (!summary.empty()) sink_(summary);
  if (!line.empty()) sink_(line);
}

void FailureLog::FlushDue(Clock::time_point now) {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, file] : files_) {
      if (file.Held == 0 || now - file.WindowStart < kWindow) continue;
      lines.push_back(SummaryLine(file.Name, file.Held, file.Last));
      // Printed and WindowStart may stay: this window is over, so the next Report resets them.
      file.Held = 0;
    }
  }
  for (const std::string& line : lines) sink_(line);
}

void FailureLog::Run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    // The next window that ends with failures held, if any.
    Clock::time_point due = Clock::time_point::max();
    for (const auto& [key, file] : files_) {
      if (file.Held > 0 && file.WindowStart + kWindow < due) due = file.WindowStart + kWindow;
    }
    // The maximum means nothing is held, so the thread sleeps until a report holds a line or a
    // stop is requested.
    if (due == Clock::time_point::max()) {
      wake_.wait(lock, stop, [&] {
        for (const auto& [key, file] : files_) {
          if (file.Held > 0) return true;
        }
        return false;
      });
      continue;
    }
    if (wake_.wait_until(lock, stop, due, [] { return false; })) continue;
    // FlushDue locks the same non-recursive mutex, so calling it with the lock held would
    // deadlock.
    lock.unlock();
    FlushDue(Clock::now());
    lock.lock();
  }
}

}  // namespace rackfs
