#include "common/local_timestamp.h"

#include <cstdio>
#include <cstdlib>

namespace rackfs {

std::string FormatTimestamp(const std::tm& local, long microseconds, long utcOffsetSeconds) {
  const char sign = utcOffsetSeconds < 0 ? '-' : '+';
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
  return FormatTimestamp(local, time.tv_nsec / 1000, local.tm_gmtoff);
}

}  // namespace rackfs
