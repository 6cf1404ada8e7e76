#pragma once

#include <ctime>
#include <string>

namespace rackfs {

// ISO 8601 local time with microseconds and the zone offset as +hh:mm, for
// example "2026-12-20T15:09:10.123456+01:00": the time of rackfs-wait's
// change lines and of the daemon's event lines alike. The broken-down time
// and its offset from UTC in seconds come from the caller.
std::string FormatTimestamp(const std::tm& local, long microseconds, long utcOffsetSeconds);

// The same for a clock reading, in the process's time zone.
std::string LocalTimestamp(const timespec& time);

}  // namespace rackfs
