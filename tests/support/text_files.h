#pragma once

#include <string>
#include <vector>

namespace rackfs::testing_support {

// The whole file, byte for byte; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// The text's lines without their line feeds.
std::vector<std::string> Lines(const std::string& text);

// Bus transcript lines ("bus=3 W20[...] ok") grouped by bus, each bus's in
// their order: the buses work at the same time, so only that order holds.
std::vector<std::string> ByBus(std::vector<std::string> lines);

}  // namespace rackfs::testing_support
