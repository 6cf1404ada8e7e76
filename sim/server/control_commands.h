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
//   pulse <index> <channel> <on-ms> <off-ms> <count> [<bounce-ms> [<step-ms>]]
//                                         presses on a digital input line
//   set-code <index> <channel> <code>     analog input code 0..65535
//   set-volts <index> <channel> <volts>   analog input, as the daemon scales it
//   unplug <kind> <index>
//   plug <kind> <index> [keep]            keep: registers as when pulled out
//   fail <bus> <address> <count> <errno>  the next count requests fail
//   slow <bus> <address> <milliseconds>   each request to it takes that longer
//   bus-speed <hertz>                     0 = no bus delay
struct SetLevelsCommand {
  int Index;
  uint16_t Levels;
};
struct PulseCommand {
  int Index;
  int Channel;
  uint32_t OnMilliseconds;
  uint32_t OffMilliseconds;
  int Count;
  uint32_t BounceMilliseconds;
  uint32_t BounceStepMilliseconds;
};
struct SetCodeCommand {
  int Index;
  int Channel;
  uint16_t Code;
};
struct SetVoltsCommand {
  int Index;
  int Channel;
  double Volts;
};
struct UnplugCommand {
  ModuleKind Kind;
  int Index;
};
struct PlugCommand {
  ModuleKind Kind;
  int Index;
  bool KeepRegisters;
};
struct FailCommand {
  int Bus;
  uint16_t Address;
  int Count;
  int Error;
};
struct SlowCommand {
  int Bus;
  uint16_t Address;
  uint32_t Milliseconds;
};
struct BusSpeedCommand {
  uint32_t Hertz;
};

using ControlCommand =
    std::variant<SetLevelsCommand, PulseCommand, SetCodeCommand, SetVoltsCommand, UnplugCommand,
                 PlugCommand, FailCommand, SlowCommand, BusSpeedCommand>;

// One command line (no line feed); throws InputError when it is malformed.
ControlCommand ParseControlLine(std::string_view line);

struct ControlLine {
  std::string Text;  // the line as written, white space trimmed
  ControlCommand Command;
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
