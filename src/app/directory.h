#pragma once

#include <sys/stat.h>

#include <string>

namespace rackfs {

// Whether the path names an existing directory, following symbolic links. A
// path that cannot be examined (the empty one too) counts as missing.
inline bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace rackfs
