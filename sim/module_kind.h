#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace rackfs::sim {

class DeviceModel;

// The kinds of module a rack position can hold.
enum class ModuleKind { DigitalOutput, DigitalInput, AnalogOutput, AnalogInput };
inline constexpr size_t kKindCount = 4;

// What a model starts from: the outside signals of an input module (each
// model takes what it has and ignores the rest).
struct StartValues {
  uint16_t Levels = 0xFFFF;         // digital input: bit = 1 high on the wire
  std::array<uint16_t, 4> Codes{};  // analog input: the code of each input
};

// A kind as the simulated rack knows it (its own description of the
// hardware, independent of the daemon's).
struct KindDescription {
  ModuleKind Kind;
  std::string_view Word;  // in rack files and control lines
  int Bus;                // 1 carries the analog kinds, 2 the digital inputs, 3 the outputs
  int BaseAddress;        // the device address of the module at index 0
  std::unique_ptr<DeviceModel> (*MakeModel)(const StartValues& start);
};

// One row per kind, in ModuleKind order.
extern const std::array<KindDescription, kKindCount> kKinds;

const KindDescription& DescriptionOf(ModuleKind kind);
int BusOf(ModuleKind kind);
int BaseAddressOf(ModuleKind kind);

}  // namespace rackfs::sim
