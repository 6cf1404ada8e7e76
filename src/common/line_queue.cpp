#include "common/line_queue.h"

#include <utility>

#include "common/console.h"
#include "common/signal_mask.h"

namespace rackfs {

LineQueue::LineQueue(int noteFd) : noteFd_(noteFd) {
  const ScopedSignalBlock stopSignals = BlockStopSignalsForNewThreads();
  writer_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

LineQueue::~LineQueue() {
  writer_.request_stop();
  wake_.notify_all();
}

std::string LineQueue::DroppedLine(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " line" : " lines") +
         " of the log dropped: it was not read in time.\n";
}

void LineQueue::Push(int fd, std::string bytes) {
  {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kCapacityLines || bytes_ + bytes.size() > kCapacityBytes) {
      ++dropped_;
      return;
    }
    // The note goes where the dropped lines would have been.
    if (dropped_ > 0) QueueNote();
    bytes_ += bytes.size();
    entries_.push_back({fd, std::move(bytes)});
    ++queued_;
  }
  wake_.notify_one();
}

bool LineQueue::Drain(std::chrono::milliseconds stall) {
  std::unique_lock lock(mutex_);
  if (dropped_ > 0) {
    QueueNote();
    wake_.notify_one();
  }
  const uint64_t target = queued_;
  while (done_ < target) {
    const uint64_t before = done_;
    written_.wait_for(lock, stall, [&] { return done_ != before; });
    if (done_ == before) return false;
  }
  return true;
}

void LineQueue::QueueNote() {
  // Past the capacity if need be: it is one line, and it stands for many.
  entries_.push_back({noteFd_, DroppedLine(dropped_)});
  bytes_ += entries_.back().Bytes.size();
  ++queued_;
  dropped_ = 0;
}

void LineQueue::Run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, stop, [&] { return !entries_.empty(); });
    if (stop.stop_requested()) return;
    // Taken out only once written: what is being written still counts
    // against the capacity, so a stuck reader holds the queue at its bound.
    Entry& entry = entries_.front();
    const int fd = entry.Fd;
    const std::string_view bytes = entry.Bytes;
    lock.unlock();
    Console::WriteAll(fd, bytes);
    lock.lock();
    bytes_ -= entries_.front().Bytes.size();
    entries_.pop_front();
    ++done_;
    if (dropped_ > 0 && entries_.size() < kCapacityLines) QueueNote();
    written_.notify_all();
  }
}

}  // namespace rackfs
