#pragma once

#include <string>
#include <utility>
#include <vector>

#include "rack_tree.h"

namespace rackfs::mqtt {

struct DiscoveryIdentity {
  std::string DiscoveryPrefix;  // "homeassistant"
  std::string TopicPrefix;      // the bridge's P
  std::string HostName;
  std::string Version;  // "1.0.0"
};

// One retained config per channel: (topic, JSON payload), under
// DISCOVERY/<component>/<node id>/<object id>/config.
std::vector<std::pair<std::string, std::string>> DiscoveryConfigs(
    const TreeLayout& layout, const DiscoveryIdentity& identity);

// The part of an id the discovery topics allow: letters, digits, '_' and
// '-'; every other byte becomes '_'.
std::string DiscoveryId(std::string_view text);

}  // namespace rackfs::mqtt
