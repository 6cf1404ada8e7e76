/*
 * Holds the reading, waiting and error steps of rackfs-wait. DeadlineFrom fixes a point on the
 * steady clock, and PollUntil turns it back into a remaining time for ppoll, so changes to the
 * system's wall clock do not affect a timeout.
 */
#include "wait_steps.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "common/console.h"
#include "wait_loop.h"

namespace rackfs::wait {

namespace {

// Far more than any rackfs file holds; a longer file is no rackfs file.
constexpr size_t kMaxContent = 4096;

}  // namespace

int Fail(std::string_view file, std::string_view reason) {
  Console::Err("rackfs-wait: " + std::string(file) + ": " + std::string(reason));
  return kExitError;
}

bool TryReadWhole(int fd, std::string& content, int& error) {
  content.clear();
  char buffer[kMaxContent];
  while (content.size() < kMaxContent) {
    // Reads on at the offset already reached; the shrinking size keeps the total within
    // kMaxContent.
    const ssize_t n =
        ::pread(fd, buffer, sizeof buffer - content.size(), static_cast<off_t>(content.size()));
    if (n < 0) {
      // Nothing was appended, so the retry uses the same offset.
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

std::optional<Clock::time_point> DeadlineFrom(const WaitOptions& options) {
  if (!options.TimeoutSeconds) return std::nullopt;
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(*options.TimeoutSeconds));
}

int PollUntil(std::vector<pollfd>& polls, const std::optional<Clock::time_point>& deadline) {
  for (;;) {
    // Worked out anew on each pass, so signals cannot stretch the wait.
    timespec left{};
    if (deadline) {
      // A deadline already past becomes zero, which still polls once; ppoll rejects a negative
      // time.
      const auto rest = std::max(*deadline - Clock::now(), Clock::duration::zero());
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(rest);
      // With 2.5 s left this is 2 s and 500000000 ns.
      left = timespec{static_cast<time_t>(seconds.count()),
                      static_cast<long>(std::chrono::nanoseconds(rest - seconds).count())};
    }
    const int ready = ::ppoll(polls.data(), polls.size(), deadline ? &left : nullptr, nullptr);
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

}  // namespace rackfs::wait
