#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace rackfs {

class I2cBus;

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

// What each bus carries; the value is its place on the command line.
enum class BusRole : int32_t {
  Analog = 0,
  DigitalInput = 1,
  DigitalOutput = 2,
};
inline constexpr size_t kBusRoleCount = 3;

enum class ModuleDirection { Output, Input };

// Which files a module's directories hold: a digital module's state word and
// channel bits, or an analog channel's volts, raw codes (and amps, inputs
// only).
enum class FileSet { Digital, Analog };

// What every driver offers discovery; the handlers use the concrete drivers.
class ModuleDriver {
 public:
  virtual ~ModuleDriver() = default;
  // The presence probe: touches the module once, raises when it does not
  // answer.
  virtual void Initialize() = 0;
};

struct ModuleKindInfo {
  ModuleKind Kind;
  std::string_view DirectoryName;  // the kind's directory at the top of the tree
  std::string_view DisplayName;    // in start-up messages
  BusRole Bus;
  uint8_t BaseAddress;  // module 0; module i answers at BaseAddress + i
  int32_t ChannelCount;
  ModuleDirection Direction;
  FileSet Files;
  // Builds the driver of module `index` (touches no hardware).
  std::unique_ptr<ModuleDriver> (*CreateDriver)(I2cBus& bus, uint8_t index);
};

// One row per kind, in ModuleKind order.
extern const std::array<ModuleKindInfo, kModuleKindCount> kModuleKinds;

inline const ModuleKindInfo& KindInfo(ModuleKind kind) {
  return kModuleKinds[static_cast<size_t>(kind)];
}

}  // namespace rackfs
