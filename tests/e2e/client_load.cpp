/*
 * Puts read load on a mounted tree and measures meanwhile how other calls fare and what a process
 * uses. The flood's threads share atomic counters and a stop flag, so the counts can be read while
 * they run; Stop sets the flag and joins them. The other client's calls are timed one after
 * another in the calling thread, and each series is sorted once, which makes median and worst
 * plain lookups.
 */
#include "client_load.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

namespace rackfs::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// The colon belongs to the match, so a field whose name merely begins the same is passed over.
// Reading a number skips the blanks before it and stops at the unit after it.
long StatusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) != 0) continue;
    std::istringstream value(line.substr(field.size() + 1));
    long number = -1;
    value >> number;
    return number;
  }
  return -1;
}

}  // namespace

ReaderFlood::ReaderFlood(const std::string& path, size_t threads) {
  for (size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this, path] {
      char buffer[64];
      while (!stop_) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t n = -1;
        if (fd >= 0) {
          n = ::read(fd, buffer, sizeof buffer);
          // Closing may change errno, which the count below needs to tell EIO from the rest.
          const int error = errno;
          ::close(fd);
          errno = error;
        }
        ++reads_;
        // A failed open counts as well, because n is still -1 then; an empty read gives 0 and is
        // no failure.
        if (n < 0) ++(errno == EIO ? failures_ : others_);
      }
    });
  }
}

ReaderFlood::~ReaderFlood() {
  Stop();
}

void ReaderFlood::Stop() {
  stop_ = true;
  for (std::thread& thread : threads_) {
    // The destructor calls Stop again after an explicit one; threads already joined are skipped.
    if (thread.joinable()) thread.join();
  }
}

Latencies Latencies::Of(std::vector<double> milliseconds) {
  std::sort(milliseconds.begin(), milliseconds.end());
  return Latencies{std::move(milliseconds)};
}

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Latencies::Median() const {
  // For an even count this is the upper of the two middle samples: of four, the one at index 2. No
  // samples give -1.
  return Milliseconds.empty() ? -1 : Milliseconds[Milliseconds.size() / 2];
}

double Latencies::Worst() const {
  return Milliseconds.empty() ? -1 : Milliseconds.back();
}

OtherClients MeasureOtherClients(const std::string& mount, const std::string& statPath,
                                 const std::string& listPath, const std::string& readPath,
                                 int samples) {
  std::vector<double> stats, lists, reads;
  for (int i = 0; i < samples; ++i) {
    // A fresh spelling each time (more leading zeros in the module's
    // number), so that the kernel's caches cannot answer for the daemon.
    const size_t slash = statPath.find('/');
    // With i = 2, "digital-input/1/state.txt" is asked for as "digital-input/001/state.txt".
    const std::string spelled = mount + "/" + statPath.substr(0, slash + 1) +
                                std::string(static_cast<size_t>(i), '0') +
                                statPath.substr(slash + 1);
    Clock::time_point start = Clock::now();
    struct stat st {};
    ::stat(spelled.c_str(), &st);
    stats.push_back(MillisecondsSince(start));

    start = Clock::now();
    if (DIR* directory = ::opendir((mount + "/" + listPath).c_str())) {
      while (::readdir(directory) != nullptr) {
      }
      ::closedir(directory);
    }
    lists.push_back(MillisecondsSince(start));

    start = Clock::now();
    const int fd = ::open((mount + "/" + readPath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buffer[64];
      [[maybe_unused]] const ssize_t n = ::read(fd, buffer, sizeof buffer);
      ::close(fd);
    }
    reads.push_back(MillisecondsSince(start));
  }
  return OtherClients{Latencies::Of(std::move(stats)), Latencies::Of(std::move(lists)),
                      Latencies::Of(std::move(reads))};
}

long ProcessRssAnonKilobytes(pid_t pid) {
  return StatusField(pid, "RssAnon");
}

long ProcessThreads(pid_t pid) {
  return StatusField(pid, "Threads");
}

}  // namespace rackfs::e2e
