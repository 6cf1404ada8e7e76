#include "modules/safe_state.h"

#include <exception>
#include <stdexcept>

#include "modules/analog_output_module.h"
#include "modules/digital_output_module.h"

namespace rackfs {

std::string OutputModuleName(const OutputModule& module) {
  return std::string(KindInfo(module.Kind).DirectoryName) + " " + std::to_string(module.Index);
}

std::vector<OutputModule> AnsweringOutputModules(const ModuleTables& modules) {
  std::vector<OutputModule> found;
  for (int32_t index = 0; index < kModulesPerKind; ++index) {
    for (const ModuleKindInfo& kind : kModuleKinds) {
      if (kind.Direction == ModuleDirection::Output && modules.IsAvailable(kind.Kind, index)) {
        found.push_back({kind.Kind, index});
      }
    }
  }
  return found;
}

void SetSafeState(ModuleTables& modules, const SafeState& safe, const OutputModule& module) {
  const auto index = static_cast<size_t>(module.Index);
  switch (module.Kind) {
    case ModuleKind::DigitalOutput:
      modules.Find<DigitalOutputModule>(module.Index)->WriteState(safe.DigitalWords.at(index));
      return;
    case ModuleKind::AnalogOutput: {
      const std::array<double, 2>& volts = safe.AnalogVolts.at(index);
      for (const double value : volts) AnalogOutputModule::ValidateVolts(value);
      modules.Find<AnalogOutputModule>(module.Index)
          ->WriteBothRaw(
              {AnalogOutputModule::VoltsToRaw(volts[0]), AnalogOutputModule::VoltsToRaw(volts[1])});
      return;
    }
    default:
      throw std::logic_error("not an output module: " + OutputModuleName(module));
  }
}

std::string TrySetSafeState(ModuleTables& modules, const SafeState& safe,
                            const OutputModule& module) {
  try {
    SetSafeState(modules, safe, module);
    return {};
  } catch (const std::exception& e) {
    const std::string message = e.what();
    return message.empty() ? std::string("unknown error") : message;
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace rackfs
