/*
 * Waits for the content of a set of files to change and prints what is new. RunWait opens and
 * checks the files, reads them once as a baseline, then alternates between PollUntil and
 * TryReadWhole, comparing a woken file's bytes with those kept in its WatchedFile. The descriptors
 * stay open throughout, because a wake is relative to what that open file last read. Follow
 * decides whether a failed read or a change ends the run.
 */
#include "wait_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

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
#include "wait_steps.h"

namespace rackfs::wait {

namespace {

struct WatchedFile {
  std::string Name;
  UniqueFd Fd;
  bool Binary = false;
  // Nothing after a failed read: whatever the next read finds is news.
  std::optional<std::string> Content;
  bool Failing = false;  // its failure has been said
};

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
  // An empty optional compares unequal to any string, so the next good read is reported even if it
  // brings the old value back: 1, failure, 1 prints the second 1.
  file.Content.reset();
  if (file.Failing) return;
  file.Failing = true;
  Console::Err("rackfs-wait: " + file.Name + ": " + std::strerror(error) + "; waiting on");
}

// Content must hold a value here; RunWait sets it just before the call.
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
  // Follow does not soften this step: a file that cannot be opened or is refused ends the run
  // before anything is read.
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
    // Entry i must stay matched to files[i], since the loop below looks up the woken file by
    // index.
    for (size_t i = 0; i < files.size(); ++i) polls[i] = pollfd{files[i].Fd.Get(), POLLPRI, 0};
    const int ready = PollUntil(polls, deadline);
    if (ready < 0) return Fail("ppoll", std::strerror(errno));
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
    // Tested after the whole round, so files that changed together all get their line before the
    // exit.
    if (changed && !options.Follow) return kExitChanged;
    // A failed read or unchanged content leaves the deadline alone: with -t 10, ten seconds
    // without a reported change end the run.
    if (changed) deadline = DeadlineFrom(options);
  }
}

}  // namespace rackfs::wait
