#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace rackfs::wait {

// How a content is shown: a text file without its final line feed, a binary
// file as upper-case hexadecimal byte pairs separated by spaces ("01 80").
std::string ShowContent(std::string_view content, bool binary);

// "FILE: CONTENT".
std::string ChangeLine(std::string_view file, std::string_view shown);

// ISO 8601 local time with microseconds and the zone offset as +hh:mm, for
// example "2026-12-20T15:09:10.123456+01:00". The broken-down time and its
// offset from UTC in seconds come from the caller.
std::string FormatTimestamp(const std::tm& local, long microseconds, long utcOffsetSeconds);

// The same for a clock reading, in the process's time zone.
std::string LocalTimestamp(const timespec& time);

}  // namespace rackfs::wait
