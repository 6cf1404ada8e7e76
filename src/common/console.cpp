#include "common/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace rackfs::Console {

namespace {

constexpr size_t kStackLine = 512;

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

void WriteLine(int fd, std::string_view line) {
  // One buffer, one write: a line is never split between two system calls
  // unless the kernel itself returns short, which pipes of this size do not.
  if (line.size() < kStackLine) {
    char buffer[kStackLine];
    std::memcpy(buffer, line.data(), line.size());
    buffer[line.size()] = '\n';
    WriteAll(fd, buffer, line.size() + 1);
    return;
  }
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  WriteAll(fd, buffer.data(), buffer.size());
}

void Out(std::string_view line) {
  WriteLine(STDOUT_FILENO, line);
}
void Err(std::string_view line) {
  WriteLine(STDERR_FILENO, line);
}

}  // namespace rackfs::Console
