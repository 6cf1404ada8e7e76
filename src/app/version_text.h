#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace rackfs {

// The program's version number as fixed at build time. The build number may
// be undefined.
struct VersionNumber {
  uint32_t Major = 0;
  uint32_t Minor = 0;
  std::optional<uint32_t> Build;
};

// "major.minor.build" (an undefined build is written 0), or "unknown".
std::string FormatVersion(const std::optional<VersionNumber>& version);

// The version text of this build.
std::string GetVersionString();

}  // namespace rackfs
