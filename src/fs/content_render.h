#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "fs/content_lengths.h"
#include "fs/path_resolution.h"
#include "modules/module_tables.h"

namespace rackfs {

// Renders file contents from module values. Every call reads the module anew
// (except analog outputs, which answer from the driver's cache).

// The state word of a digital module of the kind. On any error the result
// is false with state 0, and `failure` is the "I2C read failed for ..."
// line for the caller to report.
bool TryReadModuleState(ModuleTables& modules, ModuleKind kind, int32_t module, uint16_t& state,
                        std::string& failure);

// The content of a digital state file (text or binary, whole module or one
// channel) for a state word as wide as the kind's, without the bus, and its
// length; 0 for a node that is no such file. The destination holds at least
// the longest of them.
int32_t RenderContent(const TreeNode& node, uint16_t state, std::span<char> destination);

// The content of an analog channel file, read from its module, and its
// length (0 for a file the module's kind lacks). Driver errors (a failed
// conversion, a refused channel) pass to the caller.
int32_t RenderContent(ModuleTables& modules, const TreeNode& node,
                      std::span<char, kAnalogContentArea> destination);

}  // namespace rackfs
