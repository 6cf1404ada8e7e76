#include "fuse/argv.h"

#include <cstring>

namespace rackfs {

Argv Argv::FromStrings(std::span<const std::string> strings) {
  Argv argv;
  argv.elements_.reserve(strings.size());
  argv.vector_.reserve(strings.size() + 1);
  for (const std::string& s : strings) {
    // The bytes are kept as given: arguments arrive from the command line
    // already encoded, and libfuse wants them back unchanged.
    auto block = std::make_unique<char[]>(s.size() + 1);
    std::memcpy(block.get(), s.c_str(), s.size() + 1);
    argv.vector_.push_back(block.get());
    argv.elements_.push_back(std::move(block));
  }
  argv.vector_.push_back(nullptr);
  return argv;
}

}  // namespace rackfs
