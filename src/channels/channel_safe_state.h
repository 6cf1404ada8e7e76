#pragma once

#include <string>
#include <string_view>

#include "channels/channel_table.h"
#include "modules/safe_state.h"

namespace rackfs {

// The channel table's key "safe=": what an output goes to when nobody is in
// charge of it (see SafeState).
//   digital-output/M/channel/C  safe=0 or safe=1
//   digital-output/M            16 digits 0 and 1, channel 15 first, as the
//                               module's state.txt reads
//   analog-output/M/channel/C   volts, 0 to 10 ("5", "2.5")
// Anything else (an input, an analog module as a whole) is a fault.
inline constexpr std::string_view kSafeKey = "safe";

// Whether the value suits the entry; false with `what` saying why.
bool TryCheckSafeValue(const ChannelEntry& entry, std::string_view value, std::string& what);

// The default safe state (everything off, 0 V) with the table's safe=
// values applied in the table's order. The table has been checked.
SafeState SafeStateFromTable(const ChannelTable& table);

}  // namespace rackfs
