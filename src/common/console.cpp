#include "common/console.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/line_queue.h"
#include "common/no_destructor.h"

namespace rackfs::Console {

namespace {

constexpr size_t kStackLine = 512;

// Long enough for a slow reader to take the last lines, short enough that a
// stop does not hang on a reader that is gone.
constexpr std::chrono::milliseconds kDrainStall{1000};

// Set once, never destroyed: threads and exit handlers print until the end.
std::atomic<LineQueue*> writer{nullptr};

void Print(int fd, std::string_view line) {
  if (LineQueue* queue = writer.load(std::memory_order_acquire)) {
    std::string bytes;
    bytes.reserve(line.size() + 1);
    bytes.append(line);
    bytes.push_back('\n');
    queue->Push(fd, std::move(bytes));
    return;
  }
  WriteLine(fd, line);
}

void DrainAtExit() {
  Drain();
}

}  // namespace

void WriteAll(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  size_t size = bytes.size();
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

void WriteLine(int fd, std::string_view line) {
  // One buffer, one write: a line is never split between two system calls
  // unless the kernel itself returns short, which pipes of this size do not.
  if (line.size() < kStackLine) {
    char buffer[kStackLine];
    std::memcpy(buffer, line.data(), line.size());
    buffer[line.size()] = '\n';
    WriteAll(fd, std::string_view(buffer, line.size() + 1));
    return;
  }
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  WriteAll(fd, buffer);
}

void Out(std::string_view line) {
  Print(STDOUT_FILENO, line);
}
void Err(std::string_view line) {
  Print(STDERR_FILENO, line);
}

void ErrText(std::string_view text) {
  if (LineQueue* queue = writer.load(std::memory_order_acquire)) {
    queue->Push(STDERR_FILENO, std::string(text));
    return;
  }
  WriteAll(STDERR_FILENO, text);
}

void StartWriter() {
  if (writer.load() != nullptr) return;
  static NoDestructor<LineQueue> queue(STDERR_FILENO);
  writer.store(&queue.Get(), std::memory_order_release);
  // Handlers run in the reverse order of their registration: this one,
  // registered first, drains after every later one has printed.
  std::atexit(DrainAtExit);
}

void Drain() {
  if (LineQueue* queue = writer.load(std::memory_order_acquire)) queue->Drain(kDrainStall);
}

}  // namespace rackfs::Console
