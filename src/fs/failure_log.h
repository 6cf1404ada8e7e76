#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace rackfs {

// Failure lines of the handlers, limited per file: a module that keeps
// failing must not drown the log (and the journal's own limit would then drop
// the daemon's other lines). Each file may print kLinesPerSecond lines in a
// second, counted from its first line; the failures past that are counted,
// and once that second is over one summary line names the file, how many
// lines were not printed and the last of them. A single failure prints at
// once. Safe for concurrent use; the summaries come from a thread of the
// log's own, started at the first failure that is not printed (with the stop
// signals blocked) and ended by the destructor.
class FailureLog {
 public:
  using Clock = std::chrono::steady_clock;
  using Key = uint32_t;
  static constexpr int kLinesPerSecond = 10;
  static constexpr Clock::duration kWindow = std::chrono::seconds(1);

  // Where the lines go; standard error unless a test says otherwise.
  explicit FailureLog(std::function<void(std::string_view)> sink = {});
  ~FailureLog();
  FailureLog(const FailureLog&) = delete;
  FailureLog& operator=(const FailureLog&) = delete;

  // One failure of the file `key` (named `name` in a summary), with its line.
  void Report(Key key, std::string_view name, std::string line);

  // The summary line of `count` lines not printed for a file.
  static std::string SummaryLine(std::string_view name, uint64_t count, std::string_view last);

 private:
  struct FileState {
    std::string Name;
    Clock::time_point WindowStart;
    int Printed = 0;
    uint64_t Held = 0;  // failures of this window not printed
    std::string Last;
  };

  // Prints the summaries of the windows that are over.
  void FlushDue(Clock::time_point now);
  void Run(std::stop_token stop);

  std::function<void(std::string_view)> sink_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::map<Key, FileState> files_;  // at most one entry per file of the tree
  std::jthread flusher_;
};

}  // namespace rackfs
