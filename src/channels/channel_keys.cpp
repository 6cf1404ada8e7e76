#include "channels/channel_keys.h"

#include <array>

#include "channels/channel_inputs.h"
#include "channels/channel_safe_state.h"

namespace rackfs {

namespace {

constexpr std::array<ChannelKeyInfo, 3> kChannelKeys{{
    {kSafeKey, TryCheckSafeValue},
    {kDebounceKey, TryCheckDebounceValue},
    {kCountKey, TryCheckCountValue},
}};

}  // namespace

std::span<const ChannelKeyInfo> ChannelKeys() {
  return kChannelKeys;
}

const ChannelKeyInfo* FindChannelKey(std::string_view name) {
  for (const ChannelKeyInfo& key : ChannelKeys()) {
    if (key.Name == name) return &key;
  }
  return nullptr;
}

}  // namespace rackfs
