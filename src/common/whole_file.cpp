#include "common/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/unique_fd.h"

namespace rackfs {

bool TryReadWholeFile(const char* path, std::string& content, int& error) {
  content.clear();
  const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) {
    error = errno;
    return false;
  }
  char buffer[4096];
  while (true) {
    const ssize_t count = ::read(fd.Get(), buffer, sizeof buffer);
    if (count == 0) return true;
    if (count < 0) {
      if (errno == EINTR) continue;
      error = errno;
      content.clear();
      return false;
    }
    content.append(buffer, static_cast<size_t>(count));
  }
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
  char buffer[4096];
  while (true) {
    const ssize_t count = ::read(fd.Get(), buffer, sizeof buffer);
    if (count == 0) return true;
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      problem = std::strerror(errno);
      content.clear();
      return false;
    }
    // A file that grows while it is read is held to the same bound.
    if (content.size() + static_cast<size_t>(count) > limit) {
      problem = tooLarge;
      content.clear();
      return false;
    }
    content.append(buffer, static_cast<size_t>(count));
  }
}

}  // namespace rackfs
