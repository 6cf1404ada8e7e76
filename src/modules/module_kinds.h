#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rackfs {

// The kinds of module a rack position can hold. The value is the row in
// kModuleKinds and the order of the kinds everywhere (discovery, listings).
enum class ModuleKind : int32_t {
  DigitalOutput = 0,
  DigitalInput = 1,
  AnalogOutput = 2,
  AnalogInput = 3,
};
inline constexpr size_t kModuleKindCount = 4;
inline constexpr int32_t kModulesPerKind = 8;
// The widest digital state word (a module's channels as its bits).
inline constexpr int32_t kMaxStateWidth = 16;

// What each bus carries; the value is its place on the command line.
enum class BusRole : int32_t {
  Analog = 0,
  DigitalInput = 1,
  DigitalOutput = 2,
};
inline constexpr size_t kBusRoleCount = 3;

enum class ModuleDirection { Output, Input };

// Which files a module's directories hold, and so which family of driver
// interfaces (src/modules/module_driver.h) its driver offers: a digital
// module's state word and channel bits, or an analog channel's volts, raw
// codes (and amps, inputs only).
enum class FileSet { Digital, Analog };

// A kind as the tree, discovery and rackfs-wait see it. Header-only, so that
// rackfs-wait takes its rules from here without the drivers.
struct ModuleKindInfo {
  ModuleKind Kind;
  std::string_view DirectoryName;  // the kind's directory at the top of the tree
  std::string_view DisplayName;    // in start-up messages
  BusRole Bus;
  uint8_t BaseAddress;  // module 0; module i answers at BaseAddress + i
  int32_t ChannelCount;
  int32_t StateWidth;  // bits in a digital module's state word (at most kMaxStateWidth); 0 for
                       // analog kinds
  ModuleDirection Direction;
  FileSet Files;
};

// One row per kind, in ModuleKind order.
inline constexpr std::array<ModuleKindInfo, kModuleKindCount> kModuleKinds = {{
    {ModuleKind::DigitalOutput, "digital-output", "digital output", BusRole::DigitalOutput, 0x20,
     16, 16, ModuleDirection::Output, FileSet::Digital},
    {ModuleKind::DigitalInput, "digital-input", "digital input", BusRole::DigitalInput, 0x20, 16,
     16, ModuleDirection::Input, FileSet::Digital},
    {ModuleKind::AnalogOutput, "analog-output", "analog output", BusRole::Analog, 0x58, 2, 0,
     ModuleDirection::Output, FileSet::Analog},
    {ModuleKind::AnalogInput, "analog-input", "analog input", BusRole::Analog, 0x48, 4, 0,
     ModuleDirection::Input, FileSet::Analog},
}};

constexpr bool RowsInKindOrder() {
  for (size_t row = 0; row < kModuleKinds.size(); ++row) {
    if (static_cast<size_t>(kModuleKinds[row].Kind) != row) return false;
  }
  return true;
}
static_assert(RowsInKindOrder(), "kModuleKinds holds one row per kind, in ModuleKind order");

// What the rows promise everyone who sizes a table by them: a digital kind's
// channels are the bits of its state word (at most 16), an analog kind has
// no state word, and every kind has a channel.
constexpr bool RowsWithinLimits() {
  for (const ModuleKindInfo& row : kModuleKinds) {
    if (row.ChannelCount < 1) return false;
    if (row.Files == FileSet::Digital &&
        (row.StateWidth != row.ChannelCount || row.StateWidth > kMaxStateWidth)) {
      return false;
    }
    if (row.Files == FileSet::Analog && row.StateWidth != 0) return false;
  }
  return true;
}
static_assert(RowsWithinLimits(), "a kind's row breaks the limits of channels and state words");

// The most channels a module of any kind has.
constexpr int32_t MostChannels() {
  int32_t most = 0;
  for (const ModuleKindInfo& row : kModuleKinds)
    most = row.ChannelCount > most ? row.ChannelCount : most;
  return most;
}
inline constexpr int32_t kMaxChannelCount = MostChannels();

constexpr const ModuleKindInfo& KindInfo(ModuleKind kind) {
  return kModuleKinds[static_cast<size_t>(kind)];
}

}  // namespace rackfs
