#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "fuse/fuse_api.h"

namespace rackfs {

// libfuse's release as major.minor.hotfix, the shape of its version record.
struct LibfuseVersionNumber {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t hotfix = 0;
  uint32_t padding = 0;
  bool operator==(const LibfuseVersionNumber&) const = default;
};

namespace LibFuse {

// The loaded library's version; 3.0.0 when its text is missing or unparsable.
LibfuseVersionNumber GetLibfuseVersion();
// Same, from a given version text (null: no text).
LibfuseVersionNumber VersionFromText(const char* text);

bool TryParseVersion(std::optional<std::string_view> text, LibfuseVersionNumber& version);
bool TryParseLeadingUInt(std::string_view text, uint32_t& value);

// Routes libfuse's log lines to standard error as whole lines, dropping the
// one spurious warning that some releases print at every start.
void InstallLogFilter();
// True for the log line that InstallLogFilter drops.
bool IsSpuriousLogLine(std::string_view line);

}  // namespace LibFuse

}  // namespace rackfs
