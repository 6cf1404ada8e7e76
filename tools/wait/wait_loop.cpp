#include "wait_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "change_line.h"
#include "common/console.h"
#include "common/unique_fd.h"
#include "rackfs_file.h"

namespace rackfs::wait {

namespace {

using Clock = std::chrono::steady_clock;

// Far more than any rackfs file holds; a longer file is no rackfs file.
constexpr size_t kMaxContent = 4096;

struct WatchedFile {
  std::string Name;
  UniqueFd Fd;
  bool Binary = false;
  // Nothing after a failed read: whatever the next read finds is news.
  std::optional<std::string> Content;
  bool Failing = false;  // its failure has been said
};

int Fail(std::string_view file, std::string_view reason) {
  Console::Err("rackfs-wait: " + std::string(file) + ": " + std::string(reason));
  return kExitError;
}

// The whole content from offset 0: the read at offset 0 is what tells the
// daemon that this open file has seen the current value.
bool TryReadWhole(int fd, std::string& content, int& error) {
  content.clear();
  char buffer[kMaxContent];
  while (content.size() < kMaxContent) {
    const ssize_t n =
        ::pread(fd, buffer, sizeof buffer - content.size(), static_cast<off_t>(content.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

bool TryOpen(const std::string& name, WatchedFile& file, std::string& reason) {
  file.Name = name;
  file.Fd = UniqueFd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!file.Fd.Valid()) {
    reason = std::strerror(errno);
    return false;
  }
  return TryCheckRackfsFile(file.Fd.Get(), name, file.Binary, reason);
}

// A read that failed while following: said once, and the waiting goes on,
// since the daemon wakes the file again when its module answers.
void ReportFollowedFailure(WatchedFile& file, int error) {
  file.Content.reset();
  if (file.Failing) return;
  file.Failing = true;
  Console::Err("rackfs-wait: " + file.Name + ": " + std::strerror(error) + "; waiting on");
}

std::optional<Clock::time_point> DeadlineFrom(const WaitOptions& options) {
  if (!options.TimeoutSeconds) return std::nullopt;
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(*options.TimeoutSeconds));
}

timespec Remaining(Clock::time_point deadline) {
  const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  return timespec{static_cast<time_t>(seconds.count()),
                  static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
}

void Report(const WaitOptions& options, const WatchedFile& file) {
  std::string line = ChangeLine(file.Name, ShowContent(*file.Content, file.Binary));
  if (options.Follow) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    line = LocalTimestamp(now) + " " + line;
  }
  Console::Out(line);
}

}  // namespace

int RunWait(const WaitOptions& options) {
  std::vector<WatchedFile> files(options.Files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    std::string reason;
    if (!TryOpen(options.Files[i], files[i], reason)) return Fail(options.Files[i], reason);
  }
  for (WatchedFile& file : files) {
    std::string content;
    int error = 0;
    if (TryReadWhole(file.Fd.Get(), content, error)) {
      file.Content = std::move(content);
    } else if (!options.Follow) {
      return Fail(file.Name, std::strerror(error));
    } else {
      ReportFollowedFailure(file, error);
    }
  }

  std::vector<pollfd> polls(files.size());
  std::optional<Clock::time_point> deadline = DeadlineFrom(options);
  for (;;) {
    for (size_t i = 0; i < files.size(); ++i) polls[i] = pollfd{files[i].Fd.Get(), POLLPRI, 0};
    timespec left{};
    if (deadline) left = Remaining(*deadline);
    const int ready = ::ppoll(polls.data(), polls.size(), deadline ? &left : nullptr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Fail("ppoll", std::strerror(errno));
    }
    if (ready == 0) return kExitTimeout;

    bool changed = false;
    for (size_t i = 0; i < files.size(); ++i) {
      if (polls[i].revents == 0) continue;
      WatchedFile& file = files[i];
      std::string content;
      int error = 0;
      if (!TryReadWhole(file.Fd.Get(), content, error)) {
        if (!options.Follow) return Fail(file.Name, std::strerror(error));
        ReportFollowedFailure(file, error);
        continue;
      }
      file.Failing = false;
      if (content == file.Content) continue;
      file.Content = std::move(content);
      Report(options, file);
      changed = true;
    }
    if (changed && !options.Follow) return kExitChanged;
    if (changed) deadline = DeadlineFrom(options);
  }
}

}  // namespace rackfs::wait
