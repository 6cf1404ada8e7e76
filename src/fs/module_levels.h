#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "channels/channel_inputs.h"
#include "fs/debouncer.h"
#include "fs/edge_counts.h"
#include "fs/event_queue.h"
#include "modules/module_kinds.h"

namespace rackfs {

// The moment of a sample or a write: the steady time orders and debounces,
// the wall-clock time is what an event line shows.
struct LevelMoment {
  std::chrono::steady_clock::time_point Steady;
  timespec Wall{};

  static LevelMoment Now();
};

// What one digital module's channels did, as the daemon saw it: the
// debounced levels from the module's samples in order, the edges they make
// for the counting channels, and the lines for every open events file of
// the module. Samples come from the sampling (one at a time, in order);
// writes from the handlers; both under the one lock, so every reader's
// stream has its lines in order.
class ModuleLevels {
 public:
  ModuleLevels(ModuleKind kind, int32_t module, const InputSettings& settings, EdgeCounts* counts);

  // One sample, taken at `at` (before its transfer): the word, or nothing
  // for a module that did not answer. A sample older than the last write
  // is stale (the write may have come after its transfer) and is skipped.
  void OnSample(const LevelMoment& at, std::optional<uint16_t> word);
  // A write through the daemon that the module took: the whole word, or one
  // channel's level.
  void OnWordWritten(const LevelMoment& at, uint16_t word);
  void OnChannelWritten(const LevelMoment& at, int32_t channel, bool level);

  // The word a read reports for its own sample: the debounced channels as
  // the samples so far have them, the others as sampled.
  uint16_t Reported(uint16_t sampled) const;
  // Whether a channel of the module is debounced or counted, so that the
  // module is sampled for as long as the daemon runs.
  bool SampledAlways() const { return sampledAlways_; }

  // The stream of a newly opened events file.
  std::shared_ptr<EventQueue> OpenStream();
  void CloseStream(const EventQueue& stream);
  bool HasStreams() const;
  // The daemon stops: every stream ends.
  void CloseAll();

 private:
  void ChangedLocked(const LevelMoment& at, uint16_t before, uint16_t after);
  void PushLocked(const EventLine& line);

  const ModuleKind kind_;
  const int32_t module_;
  const InputSettings settings_;
  EdgeCounts* const counts_;
  const bool sampledAlways_;

  mutable std::mutex mutex_;
  Debouncer debouncer_;
  std::optional<uint16_t> word_;  // the levels as last seen (debounced)
  bool failed_ = false;
  std::chrono::steady_clock::time_point lastWrite_{};
  std::vector<std::shared_ptr<EventQueue>> streams_;
};

}  // namespace rackfs
