#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace rackfs::stress {

// Whole-file access as a user's tool does it: open, one read or write,
// close. 0 or the errno of the step that failed.
int ReadWhole(const std::string& path, std::string& content);
int WriteWhole(const std::string& path, const std::string& content);

// What the simulated rack's control file shows for each module: kind and
// index -> the line's fields ("latch" -> "0x8001", "plugged" -> "").
using ModuleFields = std::map<std::string, std::string>;
using RackView = std::map<std::pair<std::string, int>, ModuleFields>;
bool TryReadRack(const std::string& controlPath, RackView& view);

// The private memory of a process (RssAnon, in kB), or -1.
long RssAnonKilobytes(int pid);

}  // namespace rackfs::stress
