/*
 * Reports to the service manager by datagram and reads from the environment what it expects.
 * SocketPath decides whether there is a manager at all, and both Send and WatchdogMicroseconds
 * give up early when it returns null. Nothing is kept between calls: the variables are read
 * afresh, and Send opens and closes its own socket.
 */
#include "app/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "common/plain_decimal.h"
#include "common/unique_fd.h"

namespace rackfs::ServiceNotify {

namespace {

const char* SocketPath() {
  const char* path = std::getenv("NOTIFY_SOCKET");
  // For an empty value the first test already fails, so path[1] is not read past the terminator.
  return path != nullptr && (path[0] == '/' || path[0] == '@') && path[1] != '\0' ? path : nullptr;
}

// A whole number, with a minus where it has one.
bool TryParseNumber(const char* text, long long& value) {
  // An unset variable arrives as null, which a string_view must not be built from.
  if (text == nullptr) return false;
  std::string_view digits(text);
  const bool negative = digits.starts_with('-');
  if (negative) digits.remove_prefix(1);
  if (!TryParseWholeNumber(digits, value)) return false;
  if (negative) value = -value;
  return true;
}

}  // namespace

bool Enabled() {
  return SocketPath() != nullptr;
}

bool Send(std::string_view state) {
  const char* path = SocketPath();
  if (path == nullptr) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t length = std::strlen(path);
  // Refuses a name that would leave no room for the terminating NUL, rather than cutting it short.
  if (length >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path, length);
  // An abstract name starts with a NUL byte and has no terminating one.
  if (path[0] == '@') address.sun_path[0] = '\0';
  // The length tells the kernel where the name ends: "/run/n" counts 6 + 1 bytes, "@n" just 2.
  const socklen_t size =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (path[0] == '@' ? 0 : 1));
  const UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return false;
  ssize_t sent = 0;
  do {
    sent = ::sendto(fd.Get(), state.data(), state.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&address), size);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(state.size());
}

long long WatchdogMicroseconds() {
  if (!Enabled()) return 0;
  long long microseconds = 0;
  if (!TryParseNumber(std::getenv("WATCHDOG_USEC"), microseconds) || microseconds <= 0) return 0;
  // Only a readable pid other than ours turns the watchdog off; an unset or malformed one leaves
  // the interval in force.
  if (long long pid = 0; TryParseNumber(std::getenv("WATCHDOG_PID"), pid) && pid != ::getpid()) {
    return 0;
  }
  return microseconds;
}

}  // namespace rackfs::ServiceNotify
