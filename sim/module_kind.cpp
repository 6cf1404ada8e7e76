/*
 * Holds the table that ties each module kind to its name, bus, base address and model factory.
 * Lookups go through one checked function, so a bad kind throws instead of indexing outside the
 * table.
 */
#include "sim/module_kind.h"

#include <stdexcept>

#include "sim/analog_input_model.h"
#include "sim/analog_output_model.h"
#include "sim/digital_input_model.h"
#include "sim/digital_output_model.h"

namespace rackfs::sim {

namespace {

// A model that starts from its power-on state alone.
template <typename Model>
std::unique_ptr<DeviceModel> PoweredUp(const StartValues&) {
  // The start values are taken but ignored so that the function fits the table's factory pointer.
  return std::make_unique<Model>();
}

std::unique_ptr<DeviceModel> DigitalInput(const StartValues& start) {
  return std::make_unique<DigitalInputModel>(start.Levels);
}

std::unique_ptr<DeviceModel> AnalogInput(const StartValues& start) {
  return std::make_unique<AnalogInputModel>(start.Codes);
}

}  // namespace

// Both digital kinds can share base address 0x20 because they sit on different buses.
const std::array<KindDescription, kKindCount> kKinds = {{
    {ModuleKind::DigitalOutput, "digital-output", 3, 0x20, PoweredUp<DigitalOutputModel>},
    {ModuleKind::DigitalInput, "digital-input", 2, 0x20, DigitalInput},
    {ModuleKind::AnalogOutput, "analog-output", 1, 0x58, PoweredUp<AnalogOutputModel>},
    {ModuleKind::AnalogInput, "analog-input", 1, 0x48, AnalogInput},
}};

const KindDescription& DescriptionOf(ModuleKind kind) {
  const auto row = static_cast<size_t>(kind);
  // Comparing the stored kind also catches rows that are out of enumerator order.
  if (row >= kKinds.size() || kKinds[row].Kind != kind) {
    throw std::invalid_argument("unknown module kind");
  }
  return kKinds[row];
}

int BusOf(ModuleKind kind) {
  return DescriptionOf(kind).Bus;
}

int BaseAddressOf(ModuleKind kind) {
  return DescriptionOf(kind).BaseAddress;
}

}  // namespace rackfs::sim
