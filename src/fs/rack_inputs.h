#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "channels/channel_inputs.h"
#include "fs/edge_counts.h"
#include "fs/module_levels.h"
#include "fs/module_sampling.h"
#include "modules/module_tables.h"

namespace rackfs {

// What the channel table and --events ask of the digital modules: their
// debounced levels, the counted edges and the events files' streams, one
// ModuleLevels per present digital module. Every look at a module reaches
// it (through the change watch, before the module's waiters are woken), so
// the waiters, the reads and the streams all follow the same levels.
// Modules with a debounced or counted channel are kept sampled for as long
// as this lives. Built before the session and dropped after it.
class RackInputs {
 public:
  RackInputs(ModuleTables& modules, ModuleSampling& sampling, const InputSettings& settings,
             bool events);
  RackInputs(const RackInputs&) = delete;
  RackInputs& operator=(const RackInputs&) = delete;

  // Null for a module that is no present digital module.
  ModuleLevels* Levels(ModuleKind kind, int32_t module);
  bool Events() const { return events_; }
  EdgeCounts& Counts() { return counts_; }
  ModuleSampling& Sampling() { return sampling_; }

  // One look at a module, from the change watch: the sample with its word
  // as the module's files show it (debounced where the table says so).
  ModuleSample Feed(ModuleKind kind, int32_t module, const ModuleSample& sample);

  // The daemon stops: every events stream ends, parked readers are
  // answered with the end of their stream.
  void CloseStreams();

 private:
  ModuleSampling& sampling_;
  const InputSettings settings_;
  const bool events_;
  EdgeCounts counts_;
  std::array<std::array<std::unique_ptr<ModuleLevels>, kModulesPerKind>, kModuleKindCount> levels_;
  std::vector<ModuleSampling::Lease> always_;
};

// The moment of a look, for its lines and its debouncing.
LevelMoment MomentOf(const ModuleSample& sample);

}  // namespace rackfs
