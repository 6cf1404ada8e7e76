/*
 * Builds the messages by which a home automation controller finds the rack's channels by itself.
 * For each channel of the layout it picks a component type from the module's direction and kind,
 * then joins names, topics and the shared device block into one JSON text. The topics must agree
 * with those the bridge publishes and subscribes to, since the controller uses them as given.
 */
#include "discovery.h"

#include <cstdio>

namespace rackfs::mqtt {

namespace {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  // Unsigned, because a UTF-8 byte of 0x80 or more would be negative in a signed char and be taken
  // for a control character.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct Component {
  const char* Name;
  const char* Extra;  // the component's own members, each with its leading comma
  bool Command;
};

Component ComponentOf(const TreeModule& module) {
  if (module.Digital()) {
    if (module.Output()) {
      return {"switch", R"(,"payload_on":"1","payload_off":"0","state_on":"1","state_off":"0")",
              true};
    }
    return {"binary_sensor", R"(,"payload_on":"1","payload_off":"0")", false};
  }
  if (module.Output()) {
    return {"number", R"(,"min":0,"max":10,"step":0.01,"unit_of_measurement":"V")", true};
  }
  return {"sensor",
          R"(,"device_class":"voltage","unit_of_measurement":"V","state_class":"measurement")",
          false};
}

}  // namespace

std::string DiscoveryId(std::string_view text) {
  std::string id;
  for (char c : text) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    // Thus digital-output/1/channel/2 becomes digital-output_1_channel_2, which fits into one
    // topic level.
    id += kept ? c : '_';
  }
  return id;
}

std::vector<std::pair<std::string, std::string>> DiscoveryConfigs(
    const TreeLayout& layout, const DiscoveryIdentity& identity) {
  std::vector<std::pair<std::string, std::string>> configs;
  // Identifies the device and starts each unique id, so racks on different hosts stay apart on one
  // broker.
  const std::string node = "rackfs_" + DiscoveryId(identity.HostName);
  const std::string status = identity.TopicPrefix + "/status";
  const std::string device = R"(,"device":{"identifiers":[)" + JsonString(node) + R"(],"name":)" +
                             JsonString("rackfs " + identity.HostName) +
                             R"(,"model":"rackfs","sw_version":)" + JsonString(identity.Version) +
                             "}";
  for (const TreeModule& module : layout.Modules) {
    const Component component = ComponentOf(module);
    const std::string moduleStatus = identity.TopicPrefix + "/" + module.Path + "/status";
    for (const TreeChannel& channel : module.Channels) {
      const std::string object = DiscoveryId(channel.Path);
      const std::string state = identity.TopicPrefix + "/" + channel.Path;
      const std::string name =
          channel.Names.empty() ? DefaultChannelName(module, channel) : channel.Names.front();
      std::string json = "{\"name\":" + JsonString(name) +
                         ",\"unique_id\":" + JsonString(node + "_" + object) +
                         ",\"object_id\":" + JsonString(node + "_" + object) +
                         ",\"state_topic\":" + JsonString(state);
      // Only outputs take commands, on the state topic with "/set" added.
      if (component.Command) json += ",\"command_topic\":" + JsonString(state + "/set");
      json += component.Extra;
      // With mode "all" a channel counts as available only while both the bridge and its module
      // say "online".
      json += ",\"availability\":[{\"topic\":" + JsonString(status) +
              "},{\"topic\":" + JsonString(moduleStatus) +
              "}],\"availability_mode\":\"all\",\"payload_available\":\"online\","
              "\"payload_not_available\":\"offline\",\"qos\":1";
      json += device + "}";
      configs.emplace_back(
          identity.DiscoveryPrefix + "/" + component.Name + "/" + node + "/" + object + "/config",
          std::move(json));
    }
  }
  return configs;
}

}  // namespace rackfs::mqtt
