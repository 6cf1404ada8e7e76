/*
 * Ties each module kind to its directory name, bus, base address, channel count and driver
 * factory. The factories are instances of one template with a common signature, so a row's driver
 * can be built and held as a ModuleDriver without naming its concrete class.
 */
#include "modules/module_kinds.h"

#include "modules/analog_input_module.h"
#include "modules/analog_output_module.h"
#include "modules/digital_input_module.h"
#include "modules/digital_output_module.h"

namespace rackfs {

namespace {

template <typename Driver>
std::unique_ptr<ModuleDriver> Create(I2cBus& bus, uint8_t index) {
  return std::make_unique<Driver>(bus, index);
}

}  // namespace

// Digital outputs and inputs both start at 0x20 but sit on different buses. The analog kinds share
// a bus, where eight modules each take 0x58 to 0x5F and 0x48 to 0x4F.
const std::array<ModuleKindInfo, kModuleKindCount> kModuleKinds = {{
    {ModuleKind::DigitalOutput, "digital-output", "digital output", BusRole::DigitalOutput, 0x20,
     16, ModuleDirection::Output, FileSet::Digital, Create<DigitalOutputModule>},
    {ModuleKind::DigitalInput, "digital-input", "digital input", BusRole::DigitalInput, 0x20, 16,
     ModuleDirection::Input, FileSet::Digital, Create<DigitalInputModule>},
    {ModuleKind::AnalogOutput, "analog-output", "analog output", BusRole::Analog, 0x58, 2,
     ModuleDirection::Output, FileSet::Analog, Create<AnalogOutputModule>},
    {ModuleKind::AnalogInput, "analog-input", "analog input", BusRole::Analog, 0x48, 4,
     ModuleDirection::Input, FileSet::Analog, Create<AnalogInputModule>},
}};

}  // namespace rackfs
