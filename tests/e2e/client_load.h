#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace rackfs::e2e {

// Threads that read one file through the mount over and over (open, read,
// close), as many clients of one module do, until the object goes.
class ReaderFlood {
 public:
  ReaderFlood(const std::string& path, size_t threads);
  ~ReaderFlood();
  ReaderFlood(const ReaderFlood&) = delete;
  ReaderFlood& operator=(const ReaderFlood&) = delete;

  // Ends the readers and waits for their calls in progress.
  void Stop();
  size_t Reads() const { return reads_; }
  // Reads answered with EIO; any other failure is counted in Others.
  size_t Failures() const { return failures_; }
  size_t Others() const { return others_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<size_t> reads_{0};
  std::atomic<size_t> failures_{0};
  std::atomic<size_t> others_{0};
  std::vector<std::thread> threads_;
};

// What another client sees meanwhile: milliseconds of each call, sorted.
struct Latencies {
  std::vector<double> Milliseconds;
  // The samples as they were taken, sorted.
  static Latencies Of(std::vector<double> milliseconds);
  double Median() const;
  double Worst() const;
};

// The milliseconds since `start` on the steady clock.
double MillisecondsSince(std::chrono::steady_clock::time_point start);

// Times `samples` calls of each kind by another client: stat of a file
// (its path "<kind>/<module>/...", spelled anew each time), a listing of a
// directory, and a read of a file of another module (each path relative to
// the mount). Failed calls count with their time too.
struct OtherClients {
  Latencies Stat;
  Latencies List;
  Latencies Read;
};
OtherClients MeasureOtherClients(const std::string& mount, const std::string& statPath,
                                 const std::string& listPath, const std::string& readPath,
                                 int samples);

// From /proc/<pid>/status: the private memory in kB (RssAnon) and the
// thread count; -1 when unreadable.
long ProcessRssAnonKilobytes(pid_t pid);
long ProcessThreads(pid_t pid);

}  // namespace rackfs::e2e
