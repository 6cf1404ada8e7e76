/*
 * Follows files by the event lines their modules' streams deliver, printing a file when its
 * content changes. TryStart opens and checks the files, opens one stream per events path and then
 * reads the starting contents; Run polls the streams, cuts what arrives into lines and gives each
 * to Handle, which updates the stream's files through Show or Reread. Each file keeps its last
 * known bits and the content last shown, so an event that leaves its content alone prints nothing.
 * TryStart must succeed before Run, which relies on the open streams.
 */
#include "event_follow.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "change_line.h"
#include "common/console.h"
#include "common/unique_fd.h"
#include "modules/module_kinds.h"
#include "rackfs_file.h"
#include "wait_loop.h"
#include "wait_steps.h"

namespace rackfs::wait {

namespace {

struct FollowedFile {
  std::string Name;
  UniqueFd Fd;
  StateFile Info;
  uint16_t Word = 0;  // for a channel's file only its bit counts
  // Empty while the content is unknown: after a failed first read, or once the module stops
  // answering. The next Show then prints whatever it gets.
  std::optional<std::string> Shown;
};

struct Stream {
  std::string Path;
  UniqueFd Fd;
  std::string Partial;  // a line not yet ended
  std::vector<size_t> Files;
};

std::string Render(const FollowedFile& file, uint16_t word) {
  const StateFile& info = file.Info;
  if (info.Channel >= 0) {
    const bool on = (word >> info.Channel & 1) != 0;
    return info.Binary ? std::string(1, on ? '\1' : '\0') : std::string(on ? "1\n" : "0\n");
  }
  std::string content;
  if (info.Binary) {
    for (int32_t bit = 0; bit < info.StateWidth; bit += 8) {
      // Low byte first: 0x8001 at width 16 gives the bytes 01 80.
      content += static_cast<char>(word >> bit & 0xFF);
    }
    return content;
  }
  // Highest channel first: word 5 at width 8 gives "00000101".
  for (int32_t channel = info.StateWidth - 1; channel >= 0; --channel) {
    content += (word >> channel & 1) != 0 ? '1' : '0';
  }
  return content + "\n";
}

// The inverse of Render. False for an empty channel file or a text shorter than the state width,
// so a cut read is not taken for a state.
bool TryParseContent(const FollowedFile& file, std::string_view content, uint16_t& word) {
  const StateFile& info = file.Info;
  word = 0;
  if (info.Channel >= 0) {
    if (content.empty()) return false;
    const bool on = info.Binary ? content[0] != 0 : content[0] == '1';
    if (on) word = static_cast<uint16_t>(1u << info.Channel);
    return true;
  }
  if (info.Binary) {
    for (size_t i = 0; i < content.size() && i < 2; ++i) {
      word = static_cast<uint16_t>(word | static_cast<uint8_t>(content[i]) << (8 * i));
    }
    return true;
  }
  if (content.size() < static_cast<size_t>(info.StateWidth)) return false;
  for (int32_t i = 0; i < info.StateWidth; ++i) {
    if (content[static_cast<size_t>(i)] == '1') {
      word = static_cast<uint16_t>(word | 1u << (info.StateWidth - 1 - i));
    }
  }
  return true;
}

class Follower {
 public:
  explicit Follower(const WaitOptions& options) : options_(options) {}

  // Opens the streams, then the files; false with the status in `status`.
  bool TryStart(int& status, bool& fallBack);
  int Run();

 private:
  // Prints the file's content if it differs from what was shown; true if
  // it did (a change).
  bool Show(FollowedFile& file, uint16_t word, const std::string& time);
  // The file as it reads now: after a gap in its stream.
  bool Reread(FollowedFile& file);
  bool Handle(Stream& stream, std::string_view line);

  const WaitOptions& options_;
  std::vector<FollowedFile> files_;
  std::vector<Stream> streams_;
  // Set by Show, cleared by Run before each round of reads. Without -f it ends the wait, with -f
  // it restarts the deadline.
  bool changed_ = false;
};

bool Follower::TryStart(int& status, bool& fallBack) {
  files_.resize(options_.Files.size());
  std::map<std::string, size_t> byPath;
  for (size_t i = 0; i < files_.size(); ++i) {
    FollowedFile& file = files_[i];
    file.Name = options_.Files[i];
    file.Fd = UniqueFd(::open(file.Name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    std::string reason;
    if (!file.Fd.Valid()) {
      status = Fail(file.Name, std::strerror(errno));
      return false;
    }
    if (!TryCheckRackfsFile(file.Fd.Get(), file.Name, file.Info, reason)) {
      status = Fail(file.Name, reason);
      return false;
    }
    // streams_.size() is the index the new stream will get; for a path already seen, emplace keeps
    // the earlier index and nothing is opened again.
    auto [it, added] = byPath.emplace(file.Info.EventsPath, streams_.size());
    if (added) {
      Stream stream;
      stream.Path = file.Info.EventsPath;
      // Non-blocking, so the read in Run cannot hang on one stream while others have events.
      stream.Fd = UniqueFd(::open(stream.Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      if (!stream.Fd.Valid()) {
        if (errno == ENOENT) {
          Console::Err("rackfs-wait: " + file.Name +
                       ": the daemon offers no events file (its option --events); following "
                       "the level instead");
          fallBack = true;
          return false;
        }
        status = Fail(stream.Path, std::strerror(errno));
        return false;
      }
      streams_.push_back(std::move(stream));
    }
    streams_[it->second].Files.push_back(i);
  }
  // Read once every stream is open: a change from here on is in a stream.
  for (FollowedFile& file : files_) {
    std::string content;
    int error = 0;
    uint16_t word = 0;
    if (TryReadWhole(file.Fd.Get(), content, error) && TryParseContent(file, content, word)) {
      file.Word = word;
      file.Shown = Render(file, word);
    } else if (!options_.Follow) {
      status = Fail(file.Name, std::strerror(error != 0 ? error : EIO));
      return false;
    } else {
      Console::Err("rackfs-wait: " + file.Name + ": " + std::strerror(error != 0 ? error : EIO) +
                   "; waiting on");
    }
  }
  return true;
}

// Stores the word even when nothing is printed, so later events build on the current bits. An
// empty Shown equals no content, so it always counts as a change.
bool Follower::Show(FollowedFile& file, uint16_t word, const std::string& time) {
  file.Word = word;
  const std::string content = Render(file, word);
  if (file.Shown == content) return false;
  file.Shown = content;
  std::string line = ChangeLine(file.Name, ShowContent(content, file.Info.Binary));
  if (options_.Follow) line = time + " " + line;
  Console::Out(line);
  changed_ = true;
  return true;
}

// Prints with the time of this read, as no event line gives the time of the missed change. A
// failed read leaves Word and Shown as they were.
bool Follower::Reread(FollowedFile& file) {
  std::string content;
  int error = 0;
  uint16_t word = 0;
  if (!TryReadWhole(file.Fd.Get(), content, error) || !TryParseContent(file, content, word)) {
    return false;
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return Show(file, word, LocalTimestamp(now));
}

// One line of a stream; false when it ends the waiting (a change without -f).
bool Follower::Handle(Stream& stream, std::string_view line) {
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return true;
  const std::string time(line.substr(0, space));
  const std::string_view what = line.substr(space + 1);
  for (const size_t index : stream.Files) {
    FollowedFile& file = files_[index];
    if (what == "failed") {
      Console::Err("rackfs-wait: " + file.Name + ": the module does not answer; waiting on");
      // Forgets the content so that the module's return prints it even if it is the same as before
      // the failure.
      file.Shown.reset();
    } else if (what == "answers") {
      Reread(file);
    } else if (what.starts_with("lost ")) {
      Console::Err("rackfs-wait: " + file.Name + ": " + std::string(what.substr(5)) +
                   " changes of its module were lost (read too slowly)");
      Reread(file);
    } else if (what.size() >= 3) {
      // A channel and its new level: "3 1" sets bit 3, turning word 1 into 9.
      const size_t gap = what.find(' ');
      if (gap == std::string_view::npos) continue;
      const int channel = std::atoi(std::string(what.substr(0, gap)).c_str());
      const bool on = what.substr(gap + 1) == "1";
      if (channel < 0 || channel >= kMaxStateWidth) continue;
      const auto bit = static_cast<uint16_t>(1u << channel);
      if (!file.Shown && file.Info.Channel < 0) {
        // After a failure the other channels are not known: read them.
        Reread(file);
        continue;
      }
      Show(file, static_cast<uint16_t>(on ? file.Word | bit : file.Word & ~bit), time);
    }
    // Checked after each file, so without -f the first changed file ends the wait and files after
    // it print nothing.
    if (changed_ && !options_.Follow) return false;
  }
  return true;
}

int Follower::Run() {
  std::vector<pollfd> polls(streams_.size());
  std::optional<Clock::time_point> deadline = DeadlineFrom(options_);
  for (;;) {
    for (size_t i = 0; i < streams_.size(); ++i) polls[i] = pollfd{streams_[i].Fd.Get(), POLLIN, 0};
    const int ready = PollUntil(polls, deadline);
    if (ready < 0) return Fail("ppoll", std::strerror(errno));
    if (ready == 0) return kExitTimeout;
    changed_ = false;
    for (size_t i = 0; i < streams_.size(); ++i) {
      // Hang-up and error bits count too; the read below then tells which it was.
      if (polls[i].revents == 0) continue;
      Stream& stream = streams_[i];
      char buffer[65536];
      const ssize_t n = ::read(stream.Fd.Get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return Fail(stream.Path, std::strerror(errno));
      }
      if (n == 0) return Fail(stream.Path, "the daemon ended the stream");
      // A read may stop inside a line. After "a\nb" the line "a" is handled and "b" stays for the
      // next read to complete.
      stream.Partial.append(buffer, static_cast<size_t>(n));
      size_t start = 0;
      for (size_t end; (end = stream.Partial.find('\n', start)) != std::string::npos;
           start = end + 1) {
        if (!Handle(stream, std::string_view(stream.Partial).substr(start, end - start))) {
          return kExitChanged;
        }
      }
      // Erased only after the loop, since the views given to Handle point into Partial.
      stream.Partial.erase(0, start);
    }
    // With -f the timeout starts again after a round that printed a change.
    if (changed_) deadline = DeadlineFrom(options_);
  }
}

}  // namespace

// One missing events file sends the whole list to RunWait, including files whose streams did open.
int RunEventWait(const WaitOptions& options) {
  Follower follower(options);
  int status = kExitError;
  bool fallBack = false;
  if (!follower.TryStart(status, fallBack)) return fallBack ? RunWait(options) : status;
  return follower.Run();
}

}  // namespace rackfs::wait
