#pragma once

#include <string>
#include <vector>

namespace rackfs::testing_support {

// The whole file, byte for byte; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// The text's lines without their line feeds.
std::vector<std::string> Lines(const std::string& text);

}  // namespace rackfs::testing_support
