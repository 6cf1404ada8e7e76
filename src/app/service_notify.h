#pragma once

#include <string>
#include <string_view>

namespace rackfs {

// The service manager's notification socket (NOTIFY_SOCKET, a datagram
// socket; a leading '@' names an abstract one). Without it every call does
// nothing, so a daemon started by hand behaves as it always has.
namespace ServiceNotify {

// Whether the service manager listens.
bool Enabled();
// Sends one datagram of NAME=value lines; false when it could not be sent.
// Never raises; safe from any thread.
bool Send(std::string_view state);

// The watchdog interval the manager expects pings within (WATCHDOG_USEC,
// for this process when WATCHDOG_PID names one); 0 when it expects none.
long long WatchdogMicroseconds();

}  // namespace ServiceNotify

}  // namespace rackfs
