#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "channels/channel_table.h"
#include "modules/module_kinds.h"

namespace rackfs {

// The channel table's keys for digital input channels:
//   debounce=MS                 1 to 10000: a new level counts once it has
//                               held for MS milliseconds in the samples
//   count=rising|falling|both   the channel counts its edges (count.txt);
//                               rising is 0 to 1 as the channel reads
// Both only on a channel of a digital input module; anything else is a
// fault of the table.
inline constexpr std::string_view kDebounceKey = "debounce";
inline constexpr std::string_view kCountKey = "count";
inline constexpr uint32_t kMaxDebounceMilliseconds = 10000;

enum class CountedEdges : uint8_t { None, Rising, Falling, Both };

struct InputChannelSettings {
  uint32_t DebounceMilliseconds = 0;  // 0: the level as sampled
  CountedEdges Counted = CountedEdges::None;
};

// What the table asks of every input channel; all defaults without a table.
struct InputSettings {
  std::array<std::array<std::array<InputChannelSettings, kMaxStateWidth>, kModulesPerKind>,
             kModuleKindCount>
      Channels{};

  const InputChannelSettings& Of(ModuleKind kind, int32_t module, int32_t channel) const {
    return Channels[static_cast<size_t>(kind)][static_cast<size_t>(module)]
                   [static_cast<size_t>(channel)];
  }
  // Whether a channel of the module is debounced or counted: such a module
  // is sampled for as long as the daemon runs.
  bool NeedsSampling(ModuleKind kind, int32_t module) const;
  bool AnyCounted() const;
  // Whether any channel is debounced or counted.
  bool AnyKept() const;
};

bool TryCheckDebounceValue(const ChannelEntry& entry, std::string_view value, std::string& what);
bool TryCheckCountValue(const ChannelEntry& entry, std::string_view value, std::string& what);

// The settings of a checked table.
InputSettings InputSettingsFromTable(const ChannelTable& table);

// "rising", "falling", "both"; false for anything else.
bool TryParseCountedEdges(std::string_view text, CountedEdges& edges);

// Whether a change of a channel's level from `before` to `after` is an edge
// it counts.
constexpr bool CountsEdge(CountedEdges counted, bool before, bool after) {
  if (before == after) return false;
  switch (counted) {
    case CountedEdges::Rising:
      return after;
    case CountedEdges::Falling:
      return !after;
    case CountedEdges::Both:
      return true;
    default:
      return false;
  }
}

}  // namespace rackfs
