/*
 * Limits failure lines with two nested one-second windows, one per file and one for all files.
 * Report prints a line or holds it as a count; a held count moves from its file to the overall
 * state if its summary is refused too, so it is not lost. A background thread sleeps until a
 * window with held failures ends and then flushes it. The mutex guards the state, while lines are
 * gathered in a local vector and printed after unlocking.
 */
#include "fs/failure_log.h"

#include <utility>

#include "common/console.h"
#include "common/signal_mask.h"

namespace rackfs {

FailureLog::FailureLog(std::function<void(std::string_view)> sink)
    : sink_(sink ? std::move(sink) : [](std::string_view line) { Console::Err(line); }) {}

FailureLog::~FailureLog() {
  // The thread is joined first, so the final flush does not compete with it for held counts.
  if (flusher_.joinable()) {
    flusher_.request_stop();
    wake_.notify_all();
    flusher_.join();
  }
  // What is still held is told before the daemon goes.
  FlushDue(Clock::now(), true);
}

std::string FailureLog::SummaryLine(std::string_view name, uint64_t count, std::string_view last) {
  return std::to_string(count) + " more failure" + (count == 1 ? "" : "s") + " of " +
         std::string(name) + " not printed; the last: " + std::string(last);
}

std::string FailureLog::OverallSummaryLine(uint64_t count, size_t files, std::string_view last) {
  return std::to_string(count) + " more failure" + (count == 1 ? "" : "s") + " of " +
         std::to_string(files) + (files == 1 ? " file" : " files") +
         " not printed; the last: " + std::string(last);
}

// The overall summary takes no share itself: Printed restarts at 0 and only the caller's line is
// counted. The 51st request in a window is refused.
bool FailureLog::TakeShare(Clock::time_point now, std::vector<std::string>& out) {
  if (now - overall_.WindowStart >= kWindow) {
    if (overall_.Held > 0) {
      out.push_back(OverallSummaryLine(overall_.Held, overall_.Files.size(), overall_.Last));
      overall_.Held = 0;
      overall_.Files.clear();
    }
    overall_.WindowStart = now;
    overall_.Printed = 0;
  }
  if (overall_.Printed >= kOverallLinesPerSecond) return false;
  ++overall_.Printed;
  return true;
}

void FailureLog::HoldOverall(Key key, uint64_t count, std::string last) {
  overall_.Held += count;
  // A set, so a file held back several times counts once in the summary.
  overall_.Files.insert(key);
  overall_.Last = std::move(last);
  StartFlusher();
}

void FailureLog::Summarize(Key key, FileState& file, Clock::time_point now,
                           std::vector<std::string>& out) {
  if (TakeShare(now, out)) {
    out.push_back(SummaryLine(file.Name, file.Held, file.Last));
  } else {
    HoldOverall(key, file.Held, file.Last);
  }
  // Cleared in both cases, as the count is now either in a printed line or in overall_.
  file.Held = 0;
}

void FailureLog::StartFlusher() {
  // The caller holds the lock, so two reports cannot both start a thread.
  if (!flusher_.joinable()) {
    const ScopedSignalBlock stopSignals = BlockStopSignalsForNewThreads();
    flusher_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  }
  wake_.notify_all();
}

void FailureLog::Report(Key key, std::string_view name, std::string line) {
  const Clock::time_point now = Clock::now();
  std::vector<std::string> out;
  {
    std::lock_guard lock(mutex_);
    auto [it, added] = files_.try_emplace(key);
    FileState& file = it->second;
    if (added) file.Name = std::string(name);
    if (added || now - file.WindowStart >= kWindow) {
      // The old window's summary goes out before the new line, which keeps the log in order.
      if (file.Held > 0) Summarize(key, file, now, out);
      file.WindowStart = now;
      file.Printed = 0;
    }
    // With 13 failures of one file in a second and overall room to spare, 10 print and 3 are held
    // for its summary.
    if (file.Printed >= kLinesPerSecond) {
      ++file.Held;
      file.Last = std::move(line);
      StartFlusher();
    } else if (!TakeShare(now, out)) {
      HoldOverall(key, 1, std::move(line));
    } else {
      ++file.Printed;
      out.push_back(std::move(line));
    }
  }
  // Printed outside the lock: a slow standard error must not hold the others.
  for (const std::string& text : out) sink_(text);
}

void FailureLog::FlushDue(Clock::time_point now, bool final) {
  std::vector<std::string> out;
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, file] : files_) {
      if (file.Held == 0 || (!final && now - file.WindowStart < kWindow)) continue;
      Summarize(key, file, now, out);
    }
    // Comes after the files: in a final flush, a file summary refused by the overall limit has
    // just been added here and is still told.
    if (overall_.Held > 0 && (final || now - overall_.WindowStart >= kWindow)) {
      out.push_back(OverallSummaryLine(overall_.Held, overall_.Files.size(), overall_.Last));
      overall_.Held = 0;
      overall_.Files.clear();
    }
  }
  for (const std::string& line : out) sink_(line);
}

void FailureLog::Run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    // The next window that ends with failures held, if any.
    Clock::time_point due = Clock::time_point::max();
    for (const auto& [key, file] : files_) {
      if (file.Held > 0 && file.WindowStart + kWindow < due) due = file.WindowStart + kWindow;
    }
    if (overall_.Held > 0 && overall_.WindowStart + kWindow < due) {
      due = overall_.WindowStart + kWindow;
    }
    if (due == Clock::time_point::max()) {
      // With nothing held there is no deadline, so the thread sleeps until StartFlusher signals a
      // held failure or a stop is requested.
      wake_.wait(lock, stop, [&] {
        if (overall_.Held > 0) return true;
        for (const auto& [key, file] : files_) {
          if (file.Held > 0) return true;
        }
        return false;
      });
      continue;
    }
    // The predicate is constantly false, so a notification does not cut the wait short; it ends at
    // the due time or on a stop request.
    if (wake_.wait_until(lock, stop, due, [] { return false; })) continue;
    // FlushDue locks the same mutex, which is not recursive, and prints without it.
    lock.unlock();
    FlushDue(Clock::now(), false);
    lock.lock();
  }
}

}  // namespace rackfs
