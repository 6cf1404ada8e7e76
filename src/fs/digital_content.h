#pragma once

#include <cstdint>
#include <span>

#include "fs/open_files.h"
#include "fs/path_resolution.h"
#include "modules/module_tables.h"

namespace rackfs {

// One look at a digital module: its state word, or a failure.
struct ModuleObservation {
  bool Ok = false;
  uint16_t Word = 0;
};

// Reads the state word of a digital module (one bus transaction, under the
// module's lock). Prints nothing: the failure is the reader's to report.
ModuleObservation ObserveModule(ModuleTables& modules, ModuleKind domain, int32_t module);

// The content a digital file shows for an observation, byte for byte what a
// read of it renders.
SeenContent ContentFor(const TreeNode& node, const ModuleObservation& observation);

// The content a read rendered; a negative length is a failed read.
SeenContent ContentFromRead(std::span<const char> bytes, int32_t length);

}  // namespace rackfs
