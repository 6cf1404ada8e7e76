#pragma once

#include <chrono>
#include <functional>

#include "modules/module_tables.h"
#include "modules/safe_state.h"

namespace rackfs {

// --safe-on-stop: every normal way out (a stop signal, an unmount from
// outside) sets the outputs to their safe state before the process ends.
// Without it nothing is armed and a stop leaves the outputs as they are.

// Arms it for the session over these modules, which must stay until
// DisarmSafeStop. `endWrites` ends every client write to the modules (a
// write in progress finishes, none follows); the safe state is set after it,
// so that no write waiting for its module lands on top of it. It may be
// called again after the session has ended them itself.
void ArmSafeStop(ModuleTables& modules, const SafeState& safe, std::function<void()> endWrites);

// The exit status of a stop that could not set every output safe: not a
// success, so that the service sets them by other means.
inline constexpr int kSafeStopFailedStatus = 9;

// The stop path's call, from whichever thread gets there: the first call
// after ArmSafeStop ends the clients' writes and sets every answering
// output module safe, trying a module that fails again for a bounded time
// (kSafeStopRetryFor); then it reports each one that still could not be
// set. Later calls return once that is done. Never raises.
void SetOutputsSafeOnStop();

// False once a safe stop left an output as it was.
bool SafeStopSucceeded();

// How long a module that fails its safe state is tried again, and how often.
inline constexpr std::chrono::milliseconds kSafeStopRetryFor{2000};
inline constexpr std::chrono::milliseconds kSafeStopRetryEvery{100};

// Before the modules go: waits for a call in progress, then forgets them.
void DisarmSafeStop();

}  // namespace rackfs
