#include "channels/channel_inputs.h"

#include "common/plain_decimal.h"

namespace rackfs {

namespace {

bool IsDigitalInput(ModuleKind kind) {
  const ModuleKindInfo& info = KindInfo(kind);
  return info.Direction == ModuleDirection::Input && info.Files == FileSet::Digital;
}

// A key that belongs on a digital input channel only; false with `what`
// saying where it went instead.
bool TryCheckPlace(const ChannelEntry& entry, std::string_view key, std::string& what) {
  const std::string path = entry.TreePath();
  if (!IsDigitalInput(entry.Kind)) {
    what = std::string(key) + "= on " + path + ": only a digital input channel takes it";
    return false;
  }
  if (entry.Channel < 0) {
    what = std::string(key) + "= on " + path + " needs a channel (" + path +
           "/channel/0): it is per channel";
    return false;
  }
  return true;
}

bool TryParseMilliseconds(std::string_view value, uint32_t& milliseconds) {
  uint32_t parsed = 0;
  if (!TryParseWholeNumber(value, parsed)) return false;
  if (parsed < 1 || parsed > kMaxDebounceMilliseconds) return false;
  milliseconds = parsed;
  return true;
}

}  // namespace

bool TryParseCountedEdges(std::string_view text, CountedEdges& edges) {
  if (text == "rising") {
    edges = CountedEdges::Rising;
  } else if (text == "falling") {
    edges = CountedEdges::Falling;
  } else if (text == "both") {
    edges = CountedEdges::Both;
  } else {
    return false;
  }
  return true;
}

bool TryCheckDebounceValue(const ChannelEntry& entry, std::string_view value, std::string& what) {
  if (!TryCheckPlace(entry, kDebounceKey, what)) return false;
  uint32_t milliseconds = 0;
  if (TryParseMilliseconds(value, milliseconds)) return true;
  what = "debounce= on " + entry.TreePath() + " takes milliseconds from 1 to 10000, not '" +
         std::string(value) + "'";
  return false;
}

bool TryCheckCountValue(const ChannelEntry& entry, std::string_view value, std::string& what) {
  if (!TryCheckPlace(entry, kCountKey, what)) return false;
  CountedEdges edges{};
  if (TryParseCountedEdges(value, edges)) return true;
  what = "count= on " + entry.TreePath() + " takes rising, falling or both, not '" +
         std::string(value) + "'";
  return false;
}

InputSettings InputSettingsFromTable(const ChannelTable& table) {
  InputSettings settings;
  for (const ChannelEntry& entry : table.Entries) {
    if (entry.Channel < 0 || !IsDigitalInput(entry.Kind)) continue;
    InputChannelSettings& channel =
        settings.Channels[static_cast<size_t>(entry.Kind)][static_cast<size_t>(entry.Module)]
                         [static_cast<size_t>(entry.Channel)];
    if (const std::string* value = entry.FindKey(kDebounceKey)) {
      TryParseMilliseconds(*value, channel.DebounceMilliseconds);
    }
    if (const std::string* value = entry.FindKey(kCountKey)) {
      TryParseCountedEdges(*value, channel.Counted);
    }
  }
  return settings;
}

bool InputSettings::NeedsSampling(ModuleKind kind, int32_t module) const {
  for (const InputChannelSettings& channel :
       Channels[static_cast<size_t>(kind)][static_cast<size_t>(module)]) {
    if (channel.DebounceMilliseconds != 0 || channel.Counted != CountedEdges::None) return true;
  }
  return false;
}

bool InputSettings::AnyCounted() const {
  for (const auto& modules : Channels) {
    for (const auto& channels : modules) {
      for (const InputChannelSettings& channel : channels) {
        if (channel.Counted != CountedEdges::None) return true;
      }
    }
  }
  return false;
}

}  // namespace rackfs

namespace rackfs {

bool InputSettings::AnyKept() const {
  for (const ModuleKindInfo& kind : kModuleKinds) {
    for (int32_t module = 0; module < kModulesPerKind; ++module) {
      if (NeedsSampling(kind.Kind, module)) return true;
    }
  }
  return false;
}

}  // namespace rackfs
