#pragma once

#include <string>
#include <string_view>

#include "channels/channel_table.h"
#include "modules/safe_state.h"

namespace rackfs {

// The channel table's key "safe=": what an output goes to when nobody is in
// charge of it (see SafeState), from the kind's row and its driver's range:
//   a digital output's channel      safe=0 or safe=1
//   a digital output module         one digit 0 or 1 per channel, the highest
//                                   channel first, as the module's state.txt
//                                   reads (16 for digital-output)
//   an analog output's channel      volts within the driver's range ("5",
//                                   "2.5"; 0 to 10 for analog-output)
// Anything else (an input, an analog module as a whole) is a fault.
inline constexpr std::string_view kSafeKey = "safe";

// Whether the value suits the entry; false with `what` saying why.
bool TryCheckSafeValue(const ChannelEntry& entry, std::string_view value, std::string& what);

// The default safe state (everything off, 0 V) with the table's safe=
// values applied in the table's order. The table has been checked.
SafeState SafeStateFromTable(const ChannelTable& table);

}  // namespace rackfs
