#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "channels/channel_inputs.h"
#include "fs/count_state_file.h"
#include "modules/module_kinds.h"

namespace rackfs {

// The edges each counting channel saw since the daemon started (or since
// its count was reset), safe for the sampling thread and the handlers at
// once. Channels the table does not count always read 0.
class EdgeCounts {
 public:
  explicit EdgeCounts(const InputSettings& settings);

  bool Counts(ModuleKind kind, int32_t module, int32_t channel) const;
  uint64_t Value(ModuleKind kind, int32_t module, int32_t channel) const;
  // One edge of a counting channel (others are ignored).
  void Add(ModuleKind kind, int32_t module, int32_t channel);
  void Reset(ModuleKind kind, int32_t module, int32_t channel);

  // Grows with every change of any count: the keeper saves when it moved.
  uint64_t Changes() const { return changes_.load(std::memory_order_acquire); }

  // Every counting channel's count, keyed by its path in the tree.
  CountStateFile::Counts Snapshot() const;
  // Takes the saved counts of the channels that still count; one line for
  // each saved count that is dropped.
  std::vector<std::string> Restore(const CountStateFile::Counts& saved);

 private:
  using Channels =
      std::array<std::array<std::array<std::atomic<uint64_t>, kMaxStateWidth>, kModulesPerKind>,
                 kModuleKindCount>;
  std::atomic<uint64_t>& At(ModuleKind kind, int32_t module, int32_t channel);
  const std::atomic<uint64_t>& At(ModuleKind kind, int32_t module, int32_t channel) const;

  InputSettings settings_;
  Channels counts_{};
  std::atomic<uint64_t> changes_{0};
};

// The tree path of a channel: "digital-input/0/channel/3".
std::string ChannelTreePath(ModuleKind kind, int32_t module, int32_t channel);

}  // namespace rackfs
