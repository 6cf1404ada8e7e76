/*
 * Keeps one ModuleLevels for each digital module available at construction and passes that
 * module's samples through it. Feed lets the levels take in a sample, then returns a copy whose
 * word is the one they report; all levels are given the same edge counts.
 */
#include "fs/rack_inputs.h"

namespace rackfs {

// Splits the wall time into whole seconds and the rest: 12.5 s after the epoch gives tv_sec 12 and
// tv_nsec 500000000.
LevelMoment MomentOf(const ModuleSample& sample) {
  LevelMoment moment;
  moment.Steady = sample.Steady;
  const auto since = sample.Wall.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  moment.Wall.tv_sec = static_cast<time_t>(seconds.count());
  moment.Wall.tv_nsec = static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
  return moment;
}

RackInputs::RackInputs(ModuleTables& modules, ModuleSampling& sampling,
                       const InputSettings& settings, bool events)
    : sampling_(sampling), settings_(settings), events_(events), counts_(settings) {
  for (const ModuleKindInfo& kind : kModuleKinds) {
    if (kind.Files != FileSet::Digital) continue;
    for (int32_t module = 0; module < kModulesPerKind; ++module) {
      if (!modules.IsAvailable(kind.Kind, module)) continue;
      // The levels get a pointer to counts_, which is declared before levels_ and so is destroyed
      // after them.
      auto levels = std::make_unique<ModuleLevels>(kind.Kind, module, settings_, &counts_);
      if (levels->SampledAlways()) always_.push_back(sampling_.KeepSampled(kind.Kind, module));
      levels_[static_cast<size_t>(kind.Kind)][static_cast<size_t>(module)] = std::move(levels);
    }
  }
}

ModuleLevels* RackInputs::Levels(ModuleKind kind, int32_t module) {
  if (module < 0 || module >= kModulesPerKind) return nullptr;
  return levels_[static_cast<size_t>(kind)][static_cast<size_t>(module)].get();
}

ModuleSample RackInputs::Feed(ModuleKind kind, int32_t module, const ModuleSample& sample) {
  ModuleLevels* levels = Levels(kind, module);
  if (levels == nullptr) return sample;
  // A failed look is handed on too, as an empty optional instead of a word. The levels take in the
  // sample before Reported is asked for the word to show.
  levels->OnSample(MomentOf(sample),
                   sample.Ok ? std::optional<uint16_t>(sample.Word) : std::nullopt);
  ModuleSample shown = sample;
  if (sample.Ok) shown.Word = levels->Reported(sample.Word);
  return shown;
}

void RackInputs::CloseStreams() {
  for (auto& row : levels_) {
    for (auto& levels : row) {
      if (levels) levels->CloseAll();
    }
  }
}

}  // namespace rackfs
