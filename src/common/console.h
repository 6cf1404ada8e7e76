#pragma once

#include <string_view>

namespace rackfs {

// Console lines are written with one write(2) each, so that lines from
// different threads never interleave. The line feed is appended here.
namespace Console {

void Out(std::string_view line);
void Err(std::string_view line);

// Writes one whole line (the text plus a line feed) to a descriptor.
void WriteLine(int fd, std::string_view line);

}  // namespace Console

}  // namespace rackfs
