#include "channels/channel_safe_state.h"

#include <cstdint>

#include "common/plain_decimal.h"
#include "modules/analog_output_module.h"
#include "modules/state_digits.h"

namespace rackfs {

namespace {

constexpr int32_t kStateDigits = 16;

bool TryParseWord(std::string_view value, uint16_t& word) {
  return TryParseStateDigits(value, kStateDigits, word);
}

bool TryParseVolts(std::string_view value, double& volts) {
  return TryParsePlainDecimal(value, volts) && volts >= 0 &&
         volts <= AnalogOutputModule::kVoltsFullScale;
}

}  // namespace

bool TryCheckSafeValue(const ChannelEntry& entry, std::string_view value, std::string& what) {
  const std::string quoted = "'" + std::string(value) + "'";
  const std::string path = entry.TreePath();
  const bool channel = entry.Channel >= 0;
  switch (entry.Kind) {
    case ModuleKind::DigitalOutput: {
      uint16_t word = 0;
      if (channel ? value == "0" || value == "1" : TryParseWord(value, word)) return true;
      what = channel ? "safe= on " + path + " takes 0 or 1, not " + quoted
                     : "safe= on " + path +
                           " takes 16 digits 0 and 1 (channel 15 first, as state.txt reads), not " +
                           quoted;
      return false;
    }
    case ModuleKind::AnalogOutput: {
      double volts = 0;
      if (!channel) {
        what =
            "safe= on " + path + " needs a channel (" + path + "/channel/0): volts are per channel";
        return false;
      }
      if (TryParseVolts(value, volts)) return true;
      what = "safe= on " + path + " takes volts from 0 to 10, not " + quoted;
      return false;
    }
    default:
      what = "safe= on " + path + ": an input has no safe state";
      return false;
  }
}

SafeState SafeStateFromTable(const ChannelTable& table) {
  SafeState safe;
  for (const ChannelEntry& entry : table.Entries) {
    const std::string* value = entry.FindKey(kSafeKey);
    if (value == nullptr) continue;
    const auto module = static_cast<size_t>(entry.Module);
    if (entry.Kind == ModuleKind::DigitalOutput) {
      uint16_t& word = safe.DigitalWords[module];
      if (entry.Channel < 0) {
        TryParseWord(*value, word);
      } else {
        const auto bit = static_cast<uint16_t>(1u << entry.Channel);
        word = static_cast<uint16_t>(*value == "1" ? word | bit : word & ~bit);
      }
    } else if (entry.Kind == ModuleKind::AnalogOutput && entry.Channel >= 0) {
      TryParseVolts(*value, safe.AnalogVolts[module][static_cast<size_t>(entry.Channel)]);
    }
  }
  return safe;
}

}  // namespace rackfs
