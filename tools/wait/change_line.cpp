/*
 * Builds the text of the lines that report a change: the content in printable form, the file's
 * name before it, and a local time stamp. The functions keep no state of their own.
 */
#include "change_line.h"

#include <cstdio>
#include <cstdlib>

namespace rackfs::wait {

std::string ShowContent(std::string_view content, bool binary) {
  if (!binary) {
    if (content.ends_with('\n')) content.remove_suffix(1);
    return std::string(content);
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string shown;
  for (char c : content) {
    const auto byte = static_cast<unsigned char>(c);
    if (!shown.empty()) shown += ' ';
    // High half first: 0x8A gives '8' (8), then 'A' (10).
    shown += kDigits[byte >> 4];
    shown += kDigits[byte & 0x0F];
  }
  return shown;
}

std::string ChangeLine(std::string_view file, std::string_view shown) {
  std::string line(file);
  line += ": ";
  line += shown;
  return line;
}

std::string FormatTimestamp(const std::tm& local, long microseconds, long utcOffsetSeconds) {
  const char sign = utcOffsetSeconds < 0 ? '-' : '+';
  // The sign is printed apart, so the fields need the absolute value: -12600 gives '-', 12600 /
  // 3600 = 3 and 1800 / 60 = 30, thus "-03:30".
  const long offset = std::labs(utcOffsetSeconds);
  // Room for the widest value of every field, so that no output is cut
  // (a release build's checks prove no narrower bound).
  char text[128];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ld%c%02ld:%02ld",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, microseconds, sign, offset / 3600, offset % 3600 / 60);
  return text;
}

std::string LocalTimestamp(const timespec& time) {
  std::tm local{};
  ::localtime_r(&time.tv_sec, &local);
  // Nanoseconds are cut, not rounded: 123456789 becomes 123456.
  return FormatTimestamp(local, time.tv_nsec / 1000, local.tm_gmtoff);
}

}  // namespace rackfs::wait
