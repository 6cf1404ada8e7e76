#include "fuse/libfuse.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

#include "common/console.h"
#include "fuse/fuse_api.h"

namespace rackfs::LibFuse {

namespace {

// libfuse 3.14's loop settings warn about its own default thread limit
// at every start; the warning says nothing about this program.
constexpr std::string_view kSpuriousMaxThreads =
    "Ignoring invalid max threads value 4294967295 > max (100000).";

void FilteredLog(enum fuse_log_level /*level*/, const char* format, va_list args) {
  char buffer[1024];
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, copy);
  va_end(copy);
  if (length < 0) return;
  std::string text;
  if (static_cast<size_t>(length) < sizeof buffer) {
    text.assign(buffer, static_cast<size_t>(length));
  } else {
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
  }
  if (IsSpuriousLogLine(text)) return;
  // One write per message, as libfuse's own logger writes it, in line with
  // the daemon's own lines.
  Console::ErrText(text);
}

}  // namespace

bool IsSpuriousLogLine(std::string_view line) {
  while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line == kSpuriousMaxThreads;
}

void InstallLogFilter() {
  fuse_set_log_func(FilteredLog);
}

}  // namespace rackfs::LibFuse
