/*
 * Gives the load its file access and reads two text sources, the rack's control file and a
 * process's status in /proc. The file functions return an errno value, so callers can tell an
 * expected error from others.
 */
#include "stress_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace rackfs::stress {

// A single read takes at most 128 bytes, and content stays untouched on failure.
int ReadWhole(const std::string& path, std::string& content) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return errno;
  char buffer[128];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  // Saved before close, which may overwrite errno.
  const int error = n < 0 ? errno : 0;
  ::close(fd);
  if (error != 0) return error;
  content.assign(buffer, static_cast<size_t>(n));
  return 0;
}

int WriteWhole(const std::string& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) return errno;
  const ssize_t n = ::write(fd, content.data(), content.size());
  int error = n < 0 ? errno : 0;
  // A short write counts as EIO, since no errno tells of it.
  if (error == 0 && static_cast<size_t>(n) != content.size()) error = EIO;
  // A failed write must not hide behind a successful close, nor the reverse.
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

// The line "digital-output 0 latch=0x8001" becomes the entry {"digital-output", 0} with latch
// "0x8001". A line without kind and index ends the parse with false, leaving view partly filled.
bool TryReadRack(const std::string& controlPath, RackView& view) {
  std::ifstream in(controlPath);
  if (!in) return false;
  view.clear();
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind, word;
    int index = -1;
    if (!(words >> kind >> index)) return false;
    ModuleFields& fields = view[{kind, index}];
    while (words >> word) {
      const size_t equals = word.find('=');
      if (equals == std::string::npos) {
        fields[word] = "";
      } else {
        fields[word.substr(0, equals)] = word.substr(equals + 1);
      }
    }
  }
  return !view.empty();
}

long RssAnonKilobytes(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = -1;
  while (in >> key) {
    if (key == "RssAnon:") {
      in >> value;
      return value;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return -1;
}

}  // namespace rackfs::stress
