#pragma once

namespace rackfs::sim {

// The four kinds of module a rack position can hold.
enum class ModuleKind { DigitalOutput, DigitalInput, AnalogOutput, AnalogInput };

// Where a kind sits: bus 1 carries both analog kinds, bus 2 the digital
// inputs, bus 3 the digital outputs.
int BusOf(ModuleKind kind);
// The device address of the module of that kind at index 0.
int BaseAddressOf(ModuleKind kind);
const char* NameOf(ModuleKind kind);

}  // namespace rackfs::sim
