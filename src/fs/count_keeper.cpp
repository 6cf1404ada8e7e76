/*
 * Saves the edge counts from a thread of its own. Run calls SaveIfChanged on a steady beat, and
 * that compares the counters' change number with the last one saved. mutex_ guards the thread
 * handle and saveMutex_ the state of the saving, so a slow disk does not hold up Start.
 */
#include "fs/count_keeper.h"

#include <cstring>
#include <string>

#include "common/console.h"
#include "common/signal_mask.h"

namespace rackfs {

CountKeeper::CountKeeper(EdgeCounts& counts, CountStateFile file)
    : counts_(counts), file_(std::move(file)) {}

CountKeeper::~CountKeeper() {
  Stop();
}

void CountKeeper::Load() {
  std::string notice;
  const CountStateFile::Counts saved = file_.Load(notice);
  if (!notice.empty()) Console::Err(notice);
  for (const std::string& line : counts_.Restore(saved)) Console::Err(line);
  // What was loaded is on the disk already.
  std::lock_guard lock(saveMutex_);
  // After a notice saved_ is empty and equals no change number, so the next save writes the file
  // even if nothing was counted.
  saved_ = notice.empty() ? std::optional<uint64_t>(counts_.Changes()) : std::nullopt;
}

void CountKeeper::Start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  const ScopedSignalBlock blocked = BlockStopSignalsForNewThreads();
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void CountKeeper::Stop() {
  std::jthread thread;
  {
    std::lock_guard lock(mutex_);
    thread = std::move(thread_);
  }
  // Requests the stop and joins. This must happen outside mutex_, which Run has to take again to
  // leave its wait.
  thread = std::jthread();
  SaveIfChanged(Clock::now());
}

bool CountKeeper::SaveIfChanged(Clock::time_point now) {
  std::lock_guard lock(saveMutex_);
  // Read before the snapshot: a change between the two is then saved once more, while the other
  // order could miss it.
  const uint64_t changes = counts_.Changes();
  if (saved_ == changes) return false;
  const int error = file_.Save(counts_.Snapshot());
  if (error == 0) {
    saved_ = changes;
    return false;
  }
  if (lastFailureLine_ && now - *lastFailureLine_ < kFailureLinePeriod) return false;
  lastFailureLine_ = now;
  Console::Err("Cannot save the counts in " + file_.Path() + ": " + std::strerror(error) +
               "; counting goes on.");
  return true;
}

void CountKeeper::Run(std::stop_token stop) {
  Clock::time_point next = Clock::now() + kSavePeriod;
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait_until(lock, stop, next, [] { return false; });
    }
    if (stop.stop_requested()) break;
    SaveIfChanged(Clock::now());
    next += kSavePeriod;
  }
}

}  // namespace rackfs
