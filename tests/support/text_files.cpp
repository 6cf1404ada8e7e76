/*
 * Reads files whole, splits text into lines and regroups transcript lines, so that tests can
 * compare them.
 */
#include "text_files.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace rackfs::testing_support {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> ByBus(std::vector<std::string> lines) {
  const auto bus = [](const std::string& line) { return line.substr(0, line.find(' ')); };
  // A stable sort keeps each bus's lines in their order. The keys compare as text, so "bus=10"
  // comes before "bus=2".
  std::stable_sort(lines.begin(), lines.end(),
                   [&](const std::string& a, const std::string& b) { return bus(a) < bus(b); });
  return lines;
}

}  // namespace rackfs::testing_support
