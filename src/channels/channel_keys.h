#pragma once

#include <span>
#include <string>
#include <string_view>

#include "channels/channel_table.h"

namespace rackfs {

// A key an entry of the channel table may give, with the check of its value.
struct ChannelKeyInfo {
  std::string_view Name;
  // Whether the value suits the entry (its kind, module and channel are
  // known by then); false with `what` saying what is wrong, for the message
  // "FILE:LINE: what".
  bool (*TryCheck)(const ChannelEntry& entry, std::string_view value, std::string& what);
};

// Every known key; a key not listed here is a fault in the table.
std::span<const ChannelKeyInfo> ChannelKeys();

// The row of a key, or null.
const ChannelKeyInfo* FindChannelKey(std::string_view name);

}  // namespace rackfs
