#pragma once

#include "modules/module_tables.h"
#include "modules/safe_state.h"

namespace rackfs {

// --safe-on-stop: every normal way out (a stop signal, an unmount from
// outside) sets the outputs to their safe state before the process ends.
// Without it nothing is armed and a stop leaves the outputs as they are.

// Arms it for the session over these modules, which must stay until
// DisarmSafeStop.
void ArmSafeStop(ModuleTables& modules, const SafeState& safe);

// The stop path's call, from whichever thread gets there: the first call
// after ArmSafeStop sets every answering output module safe and reports each
// one that could not be set; later calls return once that is done. Never
// raises.
void SetOutputsSafeOnStop();

// Before the modules go: waits for a call in progress, then forgets them.
void DisarmSafeStop();

}  // namespace rackfs
