// The simulated rack's control-file parser and the commands applied to a
// rack: malformed text and commands for positions the rack lacks are refused
// with InputError and nothing else, and the rack can still be described.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "require.h"
#include "sim/server/control_commands.h"
#include "sim/server/rack_description.h"
#include "sim/server/text_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<rackfs::sim::ControlLine> lines;
  try {
    lines = rackfs::sim::ParseControlText(text);
  } catch (const rackfs::sim::InputError&) {
    return 0;
  }
  const auto rack = rackfs::sim::RackDescription::Default().Build(0);
  for (const rackfs::sim::ControlLine& line : lines) {
    Require(!line.Text.empty());
    // A line that parses alone parses the same way inside the text.
    Require(rackfs::sim::ParseControlLine(line.Text).index() == line.Command.index());
    try {
      rackfs::sim::ApplyControlCommand(*rack, line.Command);
    } catch (const rackfs::sim::InputError&) {
    }
  }
  Require(!rackfs::sim::DescribeRack(*rack).empty());
  return 0;
}
