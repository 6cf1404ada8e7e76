#include "channels/channel_keys.h"

#include <array>

namespace rackfs {

namespace {

// No key is known yet.
constexpr std::array<ChannelKeyInfo, 0> kChannelKeys{};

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
