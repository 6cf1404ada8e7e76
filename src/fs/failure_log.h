#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace rackfs {

// Failure lines of the handlers, limited per file and in all: a module that
// keeps failing must not drown the log (and the journal's own limit would then
// drop the daemon's other lines), nor may many failing files together. Each
// file may print kLinesPerSecond lines in a second, counted from its first
// line; the failures past that are counted, and once that second is over one
// summary line names the file, how many lines were not printed and the last
// of them. All files together may print kOverallLinesPerSecond lines in a
// second (failure lines and summaries alike), counted from the first; what
// that holds back, a file's summary included, is counted too, and once that
// second is over one line says how many failures of how many files were not
// printed and the last of them. So every failure is either printed or
// counted in a summary. A single failure prints at once. Safe for concurrent
// use; the summaries come from a thread of the log's own, started at the
// first failure that is not printed (with the stop signals blocked) and
// ended by the destructor.
class FailureLog {
 public:
  using Clock = std::chrono::steady_clock;
  using Key = uint32_t;
  static constexpr int kLinesPerSecond = 10;
  static constexpr int kOverallLinesPerSecond = 50;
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
  // The summary line of `count` lines of `files` files held by the overall
  // limit.
  static std::string OverallSummaryLine(uint64_t count, size_t files, std::string_view last);

 private:
  struct FileState {
    std::string Name;
    Clock::time_point WindowStart;
    int Printed = 0;
    uint64_t Held = 0;  // failures of this window not printed
    std::string Last;
  };

  // What the overall limit holds back in its window.
  struct Overall {
    Clock::time_point WindowStart;
    int Printed = 0;
    uint64_t Held = 0;
    std::set<Key> Files;
    std::string Last;
  };

  // Under the lock. Whether one more line may be printed now; a window
  // that is over first puts its summary into `out`.
  bool TakeShare(Clock::time_point now, std::vector<std::string>& out);
  // Under the lock. A file's failures held back by the overall limit.
  void HoldOverall(Key key, uint64_t count, std::string last);
  // Under the lock. The summary of `file`, printed within the overall
  // limit or held by it.
  void Summarize(Key key, FileState& file, Clock::time_point now, std::vector<std::string>& out);
  void StartFlusher();
  // Prints the summaries of the windows that are over (all of them when
  // `final`).
  void FlushDue(Clock::time_point now, bool final);
  void Run(std::stop_token stop);

  std::function<void(std::string_view)> sink_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::map<Key, FileState> files_;  // at most one entry per file of the tree
  Overall overall_;
  std::jthread flusher_;
};

}  // namespace rackfs
