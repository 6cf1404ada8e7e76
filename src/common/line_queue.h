#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace rackfs {

// Console lines handed to one writer thread, so that whoever prints never
// waits for the reader of standard output or error (a stalled journal, a
// paused pager): a request, a stop or the watchdog must go on regardless.
// Lines are written in the order they were queued, each whole with one
// write(2). The queue holds at most kCapacityLines lines and kCapacityBytes
// bytes; a line that finds it full is dropped and counted, and once there is
// room again one line to `noteFd` says how many were dropped (DroppedLine),
// in the place where they would have been.
class LineQueue {
 public:
  static constexpr size_t kCapacityLines = 1024;
  static constexpr size_t kCapacityBytes = 256 * 1024;

  // Starts the writer thread (with the stop signals blocked); the notes of
  // dropped lines go to `noteFd`.
  explicit LineQueue(int noteFd);
  // Waits for the write in progress, drops the rest, ends the thread.
  ~LineQueue();
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // Queues `bytes` for `fd` as they are (a line brings its own line feed).
  // Never waits for a write.
  void Push(int fd, std::string bytes);

  // Waits until everything queued before the call is written, or until no
  // write has finished for `stall` (the reader is gone or stuck). True when
  // all of it was written.
  bool Drain(std::chrono::milliseconds stall);

  // The line that stands for `count` dropped lines.
  static std::string DroppedLine(uint64_t count);

 private:
  struct Entry {
    int Fd;
    std::string Bytes;
  };

  // Under the lock: the note of the lines dropped so far, queued now.
  void QueueNote();
  void Run(std::stop_token stop);

  const int noteFd_;

  std::mutex mutex_;
  std::condition_variable_any wake_;     // the writer: something to write
  std::condition_variable_any written_;  // Drain: a write finished
  std::deque<Entry> entries_;
  size_t bytes_ = 0;
  uint64_t dropped_ = 0;  // since the last DroppedLine queued
  uint64_t queued_ = 0;   // entries queued so far, dropped lines' notes included
  uint64_t done_ = 0;     // entries written (or failed) so far
  std::jthread writer_;
};

}  // namespace rackfs
