#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "modules/module_kinds.h"
#include "modules/module_tables.h"

namespace rackfs {

// What each output module is set to when nobody is in charge of it (the
// watchdog expired, the daemon stops with --safe-on-stop, or the service
// cleans up after a crash), per kind, module and channel. Every channel
// starts at its driver's default (SafeRangeOf: a digital output off, an
// analog one 0 V).
class SafeState {
 public:
  SafeState();

  // A channel's safe value: a digital channel's 0 (off) or 1 (on), an analog
  // channel's volts. Raise std::out_of_range for a channel the kind lacks.
  double Channel(ModuleKind kind, int32_t module, int32_t channel) const;
  void SetChannel(ModuleKind kind, int32_t module, int32_t channel, double value);

  // A digital module's channels as its state word, bit c channel c (1: on).
  uint16_t Word(ModuleKind kind, int32_t module) const;
  void SetWord(ModuleKind kind, int32_t module, uint16_t word);

  // A module's safe values, one per channel of its kind, in channel order.
  std::span<const double> Channels(ModuleKind kind, int32_t module) const;

 private:
  using ModuleValues = std::array<double, kMaxChannelCount>;
  std::array<std::array<ModuleValues, kModulesPerKind>, kModuleKindCount> values_{};
};

// One output module, by kind and index.
struct OutputModule {
  ModuleKind Kind = ModuleKind::DigitalOutput;
  int32_t Index = 0;
  bool operator==(const OutputModule&) const = default;
};

// "digital-output 3", as the tree names it.
std::string OutputModuleName(const OutputModule& module);

// Every output module that answered at start-up: by index, digital before
// analog (the order of discovery).
std::vector<OutputModule> AnsweringOutputModules(const ModuleTables& modules);

// Sets one output module to its safe state in one request (the module's
// set-up first, as with every output request), under the driver's lock,
// taken ahead of every request waiting for it (UrgentLocks). Raises what
// the driver raises.
void SetSafeState(ModuleTables& modules, const SafeState& safe, const OutputModule& module);

// SetSafeState for each module; an empty text when it was set, the error's
// message when it was not. Never raises.
std::string TrySetSafeState(ModuleTables& modules, const SafeState& safe,
                            const OutputModule& module);

// TrySetSafeState for every module of the list, the buses at the same time
// (a module stretching its bus's clock holds back only the modules on that
// bus), each bus's modules in the order listed. The results in list order.
// Never raises.
std::vector<std::string> TrySetSafeStates(ModuleTables& modules, const SafeState& safe,
                                          const std::vector<OutputModule>& list);

}  // namespace rackfs
