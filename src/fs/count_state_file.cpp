/*
 * Keeps the counts as text, a version line and then a path and a count per line. Load reads the
 * whole file and moves it aside when TryParse refuses it, so that a later Save cannot overwrite
 * it. Save goes through a temporary file with a fixed name and nothing here locks, so the caller
 * must not let two saves overlap.
 */
#include "fs/count_state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

#include "common/plain_decimal.h"
#include "common/unique_fd.h"
#include "common/whole_file.h"

namespace rackfs {

namespace {

constexpr std::string_view kFirstLine = "rackfs-counts 1";
constexpr const char* kFileName = "counts";

// write may take fewer bytes than it was given, so the loop drops what went out and goes on with
// the rest. On false, errno still holds the cause.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

CountStateFile::CountStateFile(std::string directory)
    : directory_(std::move(directory)), path_(directory_ + "/" + kFileName) {}

std::string CountStateFile::Render(const Counts& counts) {
  std::string text(kFirstLine);
  text += '\n';
  // The map is sorted by path, so equal counts always give the same text.
  for (const auto& [path, count] : counts) {
    text += path;
    text += ' ';
    text += std::to_string(count);
    text += '\n';
  }
  return text;
}

bool CountStateFile::TryParse(const std::string& text, Counts& counts, std::string& what) {
  counts.clear();
  std::string_view rest = text;
  int number = 0;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    // A missing line feed shows a text that was cut off: "digital-input/0/channel/3 12", cut from
    // a count of 1234, would otherwise pass as 12. number counts finished lines, hence the + 1.
    if (end == rest.npos) {
      what = "is damaged (line " + std::to_string(number + 1) + " has no line feed)";
      return false;
    }
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    ++number;
    if (number == 1) {
      if (line != kFirstLine) {
        what = line.starts_with("rackfs-counts ")
                   ? "is of another version ('" + std::string(line) + "')"
                   : "is damaged (its first line is not '" + std::string(kFirstLine) + "')";
        return false;
      }
      continue;
    }
    const size_t space = line.find(' ');
    uint64_t count = 0;
    // emplace reports false for a path that is already there, so a repeated channel makes the text
    // damaged and neither count is preferred.
    if (space == 0 || space == line.npos || !TryParseWholeNumber(line.substr(space + 1), count) ||
        !counts.emplace(std::string(line.substr(0, space)), count).second) {
      what = "is damaged (line " + std::to_string(number) + " is not a channel and its count)";
      return false;
    }
  }
  // An empty text never enters the loop, so it has to be refused here.
  if (number == 0) {
    what = "is damaged (it is empty)";
    return false;
  }
  return true;
}

std::string CountStateFile::SetAsideName() const {
  // Files set aside within the same second share this stem; the loop below then tries ".1", ".2"
  // and so on. lstat does not follow links, so a dangling link counts as a taken name.
  const std::string stem = path_ + ".set-aside-" + std::to_string(::time(nullptr));
  std::string name = stem;
  struct stat existing {};
  for (int n = 1; ::lstat(name.c_str(), &existing) == 0; ++n) name = stem + "." + std::to_string(n);
  return name;
}

CountStateFile::Counts CountStateFile::Load(std::string& notice) const {
  notice.clear();
  std::string text;
  int error = 0;
  if (!TryReadWholeFile(path_.c_str(), text, error)) {
    // With no file yet the notice stays empty, which CountKeeper::Load takes to mean that the disk
    // is up to date.
    if (error != ENOENT) {
      notice = "Cannot read the counts in " + path_ + ": " + std::strerror(error) +
               "; counting starts from zero.";
    }
    return {};
  }
  Counts counts;
  std::string what;
  // A refused text may leave the lines before the bad one in counts; the empty result at the end
  // drops them.
  if (TryParse(text, counts, what)) return counts;
  const std::string aside = SetAsideName();
  if (::rename(path_.c_str(), aside.c_str()) != 0) {
    notice = "The counts file " + path_ + " " + what +
             " and cannot be set aside: " + std::strerror(errno) + "; counting starts from zero.";
  } else {
    notice = "The counts file " + path_ + " " + what + "; set aside as " + aside +
             ", counting starts from zero.";
  }
  return {};
}

int CountStateFile::Save(const Counts& counts) const {
  const std::string temporary = path_ + ".new";
  const std::string text = Render(counts);
  {
    UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file.Valid()) return errno;
    // The data must be on the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (!WriteAll(file.Get(), text) || ::fsync(file.Get()) != 0) {
      // Copied first, because unlink may change errno.
      const int error = errno;
      ::unlink(temporary.c_str());
      return error;
    }
    // Closed by hand because a destructor could not report the error.
    if (file.Close() != 0) {
      const int error = errno;
      ::unlink(temporary.c_str());
      return error;
    }
  }
  if (::rename(temporary.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return error;
  }
  // The rename itself lasts only once the directory is on the disk.
  UniqueFd directory(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.Valid()) return errno;
  if (::fsync(directory.Get()) != 0) return errno;
  return 0;
}

}  // namespace rackfs
