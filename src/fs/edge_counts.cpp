/*
 * Keeps one atomic counter per kind, module and channel in a fixed array, so counting needs no
 * lock. Add and Reset change a counter first and then advance a shared change number, which tells
 * an observer that there is something new to save. Snapshot and Restore translate between array
 * positions and tree paths, the keys of the saved state.
 */
#include "fs/edge_counts.h"

namespace rackfs {

std::string ChannelTreePath(ModuleKind kind, int32_t module, int32_t channel) {
  return std::string(KindInfo(kind).DirectoryName) + "/" + std::to_string(module) + "/channel/" +
         std::to_string(channel);
}

EdgeCounts::EdgeCounts(const InputSettings& settings) : settings_(settings) {}

// Indexes without a range check: the caller must pass a module and channel inside the array.
std::atomic<uint64_t>& EdgeCounts::At(ModuleKind kind, int32_t module, int32_t channel) {
  return counts_[static_cast<size_t>(kind)][static_cast<size_t>(module)]
                [static_cast<size_t>(channel)];
}

const std::atomic<uint64_t>& EdgeCounts::At(ModuleKind kind, int32_t module,
                                            int32_t channel) const {
  return counts_[static_cast<size_t>(kind)][static_cast<size_t>(module)]
                [static_cast<size_t>(channel)];
}

bool EdgeCounts::Counts(ModuleKind kind, int32_t module, int32_t channel) const {
  return settings_.Of(kind, module, channel).Counted != CountedEdges::None;
}

uint64_t EdgeCounts::Value(ModuleKind kind, int32_t module, int32_t channel) const {
  return At(kind, module, channel).load(std::memory_order_relaxed);
}

void EdgeCounts::Add(ModuleKind kind, int32_t module, int32_t channel) {
  if (!Counts(kind, module, channel)) return;
  At(kind, module, channel).fetch_add(1, std::memory_order_relaxed);
  // The release pairs with the acquire in Changes(): whoever sees the new number also sees the
  // count stored before it.
  changes_.fetch_add(1, std::memory_order_release);
}

void EdgeCounts::Reset(ModuleKind kind, int32_t module, int32_t channel) {
  At(kind, module, channel).store(0, std::memory_order_relaxed);
  changes_.fetch_add(1, std::memory_order_release);
}

CountStateFile::Counts EdgeCounts::Snapshot() const {
  CountStateFile::Counts counts;
  for (const ModuleKindInfo& kind : kModuleKinds) {
    for (int32_t module = 0; module < kModulesPerKind; ++module) {
      // The second bound keeps the index inside the array for a kind with more channels than it
      // has room for.
      for (int32_t channel = 0; channel < kind.ChannelCount && channel < kMaxStateWidth;
           ++channel) {
        if (!Counts(kind.Kind, module, channel)) continue;
        counts.emplace(ChannelTreePath(kind.Kind, module, channel),
                       Value(kind.Kind, module, channel));
      }
    }
  }
  return counts;
}

std::vector<std::string> EdgeCounts::Restore(const CountStateFile::Counts& saved) {
  std::vector<std::string> dropped;
  // Only the keys matter here: they are the paths of the channels that count now.
  const CountStateFile::Counts counting = Snapshot();
  for (const auto& [path, count] : saved) {
    if (!counting.contains(path)) {
      dropped.push_back("The saved count of " + path + " (" + std::to_string(count) +
                        ") is dropped: the channel no longer counts.");
      continue;
    }
    // Paths are not parsed; each channel's path is built and compared. A saved 120 for
    // digital-input/0/channel/3 replaces that counter's value, and the next edge makes it 121.
    for (const ModuleKindInfo& kind : kModuleKinds) {
      for (int32_t module = 0; module < kModulesPerKind; ++module) {
        for (int32_t channel = 0; channel < kind.ChannelCount && channel < kMaxStateWidth;
             ++channel) {
          if (ChannelTreePath(kind.Kind, module, channel) == path) {
            At(kind.Kind, module, channel).store(count, std::memory_order_relaxed);
          }
        }
      }
    }
  }
  return dropped;
}

}  // namespace rackfs
