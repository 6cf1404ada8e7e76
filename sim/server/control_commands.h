#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sim/rack.h"

namespace rackfs::sim {

// Run-time changes to a simulated rack, one command to a line:
//   set-levels <index> <levels>           digital input lines, bit = 1 high
//   set-code <index> <channel> <code>     analog input code 0..65535
//   set-volts <index> <channel> <volts>   analog input, as the daemon scales it
//   unplug <kind> <index>
//   plug <kind> <index> [keep]            keep: registers as when pulled out
//   fail <bus> <address> <count> <errno>  the next count requests fail
//   bus-speed <hertz>                     0 = no bus delay
struct SetLevelsCommand {
  int index;
  uint16_t levels;
};
struct SetCodeCommand {
  int index;
  int channel;
  uint16_t code;
};
struct SetVoltsCommand {
  int index;
  int channel;
  double volts;
};
struct UnplugCommand {
  ModuleKind kind;
  int index;
};
struct PlugCommand {
  ModuleKind kind;
  int index;
  bool keepRegisters;
};
struct FailCommand {
  int bus;
  uint16_t address;
  int count;
  int error;
};
struct BusSpeedCommand {
  uint32_t hertz;
};

using ControlCommand = std::variant<SetLevelsCommand, SetCodeCommand, SetVoltsCommand,
                                    UnplugCommand, PlugCommand, FailCommand, BusSpeedCommand>;

// One command line (no line feed); throws InputError when it is malformed.
ControlCommand ParseControlLine(std::string_view line);

struct ControlLine {
  std::string text;  // the line as written, white space trimmed
  ControlCommand command;
};

// Every line of a text; blank lines and # comments are skipped. Either all
// lines parse or InputError names the first bad one.
std::vector<ControlLine> ParseControlText(std::string_view text);

// Throws InputError when the rack has no module the command names.
void CheckControlCommand(const Rack& rack, const ControlCommand& command);
// Checks, then applies a command.
void ApplyControlCommand(Rack& rack, const ControlCommand& command);

// What the rack holds and what its modules show, one module to a line, for
// reading back through the control file.
std::string DescribeRack(Rack& rack);

}  // namespace rackfs::sim
