#include "fuse/libfuse.h"

#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

#include "fuse/argv.h"
#include "fuse/session_end.h"

namespace rackfs::LibFuse {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

// libfuse 3.14's main function warns about its own default idle-thread
// setting at every start; the warning says nothing about this program.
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
  // One write per message, as libfuse's own logger writes it.
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

bool TryParseLeadingUInt(std::string_view text, uint32_t& value) {
  value = 0;
  size_t digits = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10u + static_cast<uint32_t>(c - '0');
    ++digits;
  }
  return digits > 0;
}

bool TryParseVersion(std::optional<std::string_view> text, LibfuseVersionNumber& version) {
  version = {};
  if (!text || Trim(*text).empty()) return false;

  std::string_view parts[3];
  size_t count = 0;
  std::string_view rest = *text;
  while (count < 2) {
    const size_t dot = rest.find('.');
    if (dot == std::string_view::npos) break;
    parts[count++] = Trim(rest.substr(0, dot));
    rest = rest.substr(dot + 1);
  }
  parts[count++] = Trim(rest);
  if (count < 2) return false;

  LibfuseVersionNumber parsed;
  if (!TryParseLeadingUInt(parts[0], parsed.major)) return false;
  if (!TryParseLeadingUInt(parts[1], parsed.minor)) return false;
  if (count == 3 && !TryParseLeadingUInt(parts[2], parsed.hotfix)) parsed.hotfix = 0;
  version = parsed;
  return true;
}

LibfuseVersionNumber VersionFromText(const char* text) {
  LibfuseVersionNumber version;
  std::optional<std::string_view> view;
  if (text != nullptr) view = std::string_view(text);
  if (TryParseVersion(view, version)) return version;
  return LibfuseVersionNumber{3, 0, 0, 0};
}

LibfuseVersionNumber GetLibfuseVersion() {
  return VersionFromText(fuse_pkgversion());
}

bool IsSpuriousLogLine(std::string_view line) {
  while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line == kSpuriousMaxThreads;
}

void InstallLogFilter() {
  fuse_set_log_func(FilteredLog);
}

#if FUSE_VERSION >= FUSE_MAKE_VERSION(3, 17)
// The probed number is copied field by field into the library's record; both
// must stay four 32-bit fields in this order.
static_assert(sizeof(libfuse_version) == sizeof(LibfuseVersionNumber));
static_assert(offsetof(libfuse_version, major) == offsetof(LibfuseVersionNumber, major));
static_assert(offsetof(libfuse_version, minor) == offsetof(LibfuseVersionNumber, minor));
static_assert(offsetof(libfuse_version, hotfix) == offsetof(LibfuseVersionNumber, hotfix));
static_assert(offsetof(libfuse_version, padding) == offsetof(LibfuseVersionNumber, padding));
#endif

int Main(Argv& argv, const fuse_operations& operations, void* userData) {
  NoteLoopThread();
#if FUSE_VERSION >= FUSE_MAKE_VERSION(3, 17)
  const LibfuseVersionNumber probed = GetLibfuseVersion();
  libfuse_version version{};
  version.major = probed.major;
  version.minor = probed.minor;
  version.hotfix = probed.hotfix;
  version.padding = 0;
  return fuse_main_real_versioned(argv.count(), argv.data(), &operations, sizeof(operations),
                                  &version, userData);
#else
  return fuse_main_real(argv.count(), argv.data(), &operations, sizeof(operations), userData);
#endif
}

}  // namespace rackfs::LibFuse
