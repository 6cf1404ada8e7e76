#include "channels/channel_safe_state.h"

#include <cstdint>

#include "common/plain_decimal.h"
#include "modules/module_driver.h"
#include "modules/state_digits.h"

namespace rackfs {

namespace {

// A channel's value within the driver's range; for a digital channel the
// digit its state.txt shows.
bool TryParseChannelValue(const ModuleKindInfo& kind, const SafeValueRange& range,
                          std::string_view text, double& value) {
  if (kind.Files == FileSet::Digital) {
    if (text != "0" && text != "1") return false;
    value = text == "1" ? 1 : 0;
    return true;
  }
  return TryParsePlainDecimal(text, value) && value >= range.Low && value <= range.High;
}

}  // namespace

bool TryCheckSafeValue(const ChannelEntry& entry, std::string_view value, std::string& what) {
  const ModuleKindInfo& kind = KindInfo(entry.Kind);
  const std::string quoted = "'" + std::string(value) + "'";
  const std::string where = "safe= on " + entry.TreePath();
  const SafeValueRange* range = SafeRangeOf(entry.Kind);
  if (range == nullptr) {
    what = where + ": an input has no safe state";
    return false;
  }
  const bool digital = kind.Files == FileSet::Digital;
  if (entry.Channel < 0) {
    if (!digital) {
      what = where + " needs a channel (" + entry.TreePath() + "/channel/0): volts are per channel";
      return false;
    }
    uint16_t word = 0;
    if (TryParseStateDigits(value, kind.StateWidth, word)) return true;
    what = where + " takes " + std::to_string(kind.StateWidth) + " digits 0 and 1 (channel " +
           std::to_string(kind.StateWidth - 1) + " first, as state.txt reads), not " + quoted;
    return false;
  }
  double parsed = 0;
  if (TryParseChannelValue(kind, *range, value, parsed)) return true;
  what = digital ? where + " takes 0 or 1, not " + quoted
                 : where + " takes volts from " + ShortestText(range->Low) + " to " +
                       ShortestText(range->High) + ", not " + quoted;
  return false;
}

SafeState SafeStateFromTable(const ChannelTable& table) {
  SafeState safe;
  for (const ChannelEntry& entry : table.Entries) {
    const std::string* value = entry.FindKey(kSafeKey);
    const SafeValueRange* range = SafeRangeOf(entry.Kind);
    if (value == nullptr || range == nullptr) continue;
    const ModuleKindInfo& kind = KindInfo(entry.Kind);
    if (entry.Channel >= 0) {
      double parsed = 0;
      if (TryParseChannelValue(kind, *range, *value, parsed)) {
        safe.SetChannel(entry.Kind, entry.Module, entry.Channel, parsed);
      }
    } else if (uint16_t word = 0; kind.Files == FileSet::Digital &&
                                  TryParseStateDigits(*value, kind.StateWidth, word)) {
      safe.SetWord(entry.Kind, entry.Module, word);
    }
  }
  return safe;
}

}  // namespace rackfs
