/*
 * Builds the version text from the compile-time RACKFS_VERSION macros, whose patch number fills
 * the Build field; version 1.2 without a build reads "1.2.0".
 */
#include "app/version_text.h"

#include "rackfs/version.h"

namespace rackfs {

std::string FormatVersion(const std::optional<VersionNumber>& version) {
  if (!version) return "unknown";
  return std::to_string(version->Major) + "." + std::to_string(version->Minor) + "." +
         std::to_string(version->Build.value_or(0));
}

std::string GetVersionString() {
  return FormatVersion(
      VersionNumber{RACKFS_VERSION_MAJOR, RACKFS_VERSION_MINOR, RACKFS_VERSION_PATCH});
}

}  // namespace rackfs
