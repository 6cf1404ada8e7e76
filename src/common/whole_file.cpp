/*
 * Reads in chunks until read returns 0 instead of asking for the size first, since files under
 * /proc report a size of 0.
 */
#include "common/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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
      // Saved at once, before later calls can change errno.
      error = errno;
      content.clear();
      return false;
    }
    content.append(buffer, static_cast<size_t>(count));
  }
}

}  // namespace rackfs
