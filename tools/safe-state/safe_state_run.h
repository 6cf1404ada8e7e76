#pragma once

#include "modules/module_tables.h"
#include "modules/safe_state.h"
#include "safe_state_options.h"

namespace rackfs::safestate {

// Probes the output modules on the analog and digital output buses (filling
// `modules`: buses, drivers, availability) and returns whether any
// answered. A bus that cannot be opened is reported and its modules count
// as absent; `allOpened` tells.
bool ProbeOutputModules(const SafeStateOptions& options, ModuleTables& modules, bool& allOpened);

// The whole run: table, probe, one line per module set or not. The exit
// status: 0 when every module that answered was set, 1 otherwise (also when
// none answered, a bus could not be opened or the table is faulty).
int RunSafeState(const SafeStateOptions& options);

}  // namespace rackfs::safestate
