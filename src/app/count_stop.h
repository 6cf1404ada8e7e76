#pragma once

#include "fs/count_keeper.h"

namespace rackfs {

// With --state-dir: every way out saves the edge counts first, also those
// that end the process at once (a stop signal once the mount is removed).

// Arms it with the keeper, which must stay until DisarmCountSave.
void ArmCountSave(CountKeeper& keeper);
// The stop path's call, from whichever thread: saves what changed since the
// last save. Never raises; nothing without an armed keeper.
void SaveCountsOnStop();
// Before the keeper goes: waits for a save in progress, then forgets it.
void DisarmCountSave();

}  // namespace rackfs
