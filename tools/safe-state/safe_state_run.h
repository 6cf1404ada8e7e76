#pragma once

#include "safe_state_options.h"

namespace rackfs::safestate {

// The whole run: the table, then every output position on the two buses is
// sent its safe state. A position whose address gets no acknowledge holds
// no module and is passed over; every other one gets a line, set or not (a
// module that answers badly is not taken for an empty position). The exit
// status: 0 when every module that answered was set, 1 otherwise (also when
// none answered, a bus could not be opened or the table is faulty).
int RunSafeState(const SafeStateOptions& options);

}  // namespace rackfs::safestate
