#pragma once

#include <cstdint>
#include <span>

#include "fs/content_lengths.h"
#include "fs/path_resolution.h"
#include "modules/module_tables.h"

namespace rackfs {

// Renders file contents from module values. Every call reads the module anew
// (except analog outputs, which answer from the driver's cache).

// The state word of a digital module of the kind. On any error one "I2C read
// failed for ..." line goes to standard error and the result is false with
// state 0.
bool TryReadModuleState(ModuleTables& modules, ModuleKind kind, int32_t module, uint16_t& state);

// The content of a digital state file (text or binary, whole module or one
// channel) for a state word as wide as the kind's, without the bus, and its
// length; 0 for a node that is no such file. The destination holds at least
// the longest of them.
int32_t FormatDigitalContent(const ResolvedPath& node, uint16_t state, std::span<char> destination);

// The content of an analog channel file and its length (0 for a kind the
// domain lacks). Driver errors (a failed conversion, a refused channel) pass
// to the caller.
int32_t FillAnalogChannelBytes(ModuleTables& modules, ModuleKind domain, AnalogFileKind kind,
                               int32_t module, int32_t channel,
                               std::span<char, kAnalogContentArea> destination);

}  // namespace rackfs
