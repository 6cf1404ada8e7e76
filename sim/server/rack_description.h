#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "sim/rack.h"

namespace rackfs::sim {

// One rack position to fill, with the values its inputs start from.
struct ModulePlacement {
  ModuleKind Kind = ModuleKind::DigitalOutput;
  int Index = 0;
  uint16_t Levels = 0xFFFF;         // digital input: bit = 1 high on the wire
  std::array<uint16_t, 4> Codes{};  // analog input: the code of each input
};

// Which modules a simulated rack holds. A description is written one module
// to a line:
//   <kind> <index> [levels=<16-bit word>] [codes=<c0>,<c1>,<c2>,<c3>]
// levels= only for digital-input, codes= only for analog-input; blank lines
// and lines starting with # are skipped. Malformed text throws InputError.
class RackDescription {
 public:
  // Digital outputs 0 and 1, digital inputs 0 and 1, analog output 0 and
  // analog inputs 0 and 1: every kind, and two of a kind where it matters.
  static RackDescription Default();
  static ModulePlacement ParseModule(std::string_view line);
  static RackDescription Parse(std::string_view text);

  // Throws InputError when the position is taken already.
  void Add(const ModulePlacement& module);
  void Append(const RackDescription& other);
  const std::vector<ModulePlacement>& Modules() const { return modules_; }

  std::unique_ptr<Rack> Build(uint32_t busHertz) const;

 private:
  std::vector<ModulePlacement> modules_;
};

}  // namespace rackfs::sim
