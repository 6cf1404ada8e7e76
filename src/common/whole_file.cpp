#include "common/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/unique_fd.h"

namespace rackfs {

namespace {

enum class ReadEnd { Whole, Failed, TooLarge };

// Appends what the descriptor holds up to its end; `error` is the errno of
// a failed read. A file that grows past `limit` while it is read stops
// there. EAGAIN comes only from a descriptor opened non-blocking (to pass a
// FIFO's open) and is read again.
ReadEnd ReadToEnd(int fd, size_t limit, std::string& content, int& error) {
  char buffer[4096];
  while (true) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) return ReadEnd::Whole;
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      error = errno;
      content.clear();
      return ReadEnd::Failed;
    }
    if (content.size() + static_cast<size_t>(count) > limit) {
      content.clear();
      return ReadEnd::TooLarge;
    }
    content.append(buffer, static_cast<size_t>(count));
  }
}

}  // namespace

bool TryReadWholeFile(const char* path, std::string& content, int& error) {
  content.clear();
  const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) {
    error = errno;
    return false;
  }
  return ReadToEnd(fd.Get(), content.max_size(), content, error) == ReadEnd::Whole;
}

bool TryReadSmallRegularFile(const char* path, size_t limit, std::string& content,
                             std::string& problem) {
  content.clear();
  // Not blocking in the open: a FIFO without a writer would hold it for ever.
  const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.Valid()) {
    problem = std::strerror(errno);
    return false;
  }
  struct stat attributes {};
  if (::fstat(fd.Get(), &attributes) != 0) {
    problem = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(attributes.st_mode)) {
    problem = "not a regular file";
    return false;
  }
  const std::string tooLarge = "larger than " + std::to_string(limit) + " bytes";
  if (static_cast<uint64_t>(attributes.st_size) > limit) {
    problem = tooLarge;
    return false;
  }
  int error = 0;
  switch (ReadToEnd(fd.Get(), limit, content, error)) {
    case ReadEnd::Whole:
      return true;
    case ReadEnd::Failed:
      problem = std::strerror(error);
      return false;
    case ReadEnd::TooLarge:
      // A file that grows while it is read is held to the same bound.
      problem = tooLarge;
      return false;
  }
  return false;
}

}  // namespace rackfs
