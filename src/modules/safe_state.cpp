/*
 * Puts output modules into their configured safe state with one driver write per module. A list of
 * modules is split by bus and the buses are worked in parallel, while each failure is kept as text
 * at its module's place in the list. One module that fails therefore doesn't keep the others from
 * being set.
 */
#include "modules/safe_state.h"

#include <exception>
#include <stdexcept>
#include <thread>

#include "modules/analog_output_module.h"
#include "modules/module_driver.h"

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
  const ModuleKindInfo& kind = KindInfo(module.Kind);
  if (kind.Direction != ModuleDirection::Output) {
    throw std::logic_error("not an output module: " + OutputModuleName(module));
  }
  if (kind.Files == FileSet::Digital) {
    auto* driver = modules.Find<WritableDigitalModule>(module.Kind, module.Index);
    if (driver == nullptr) throw std::logic_error("no driver for " + OutputModuleName(module));
    driver->WriteState(safe.DigitalWords.at(index));
    return;
  }
  auto* driver = modules.Find<WritableAnalogModule>(module.Kind, module.Index);
  if (driver == nullptr) throw std::logic_error("no driver for " + OutputModuleName(module));
  const std::array<double, 2>& volts = safe.AnalogVolts.at(index);
  std::array<uint16_t, 2> raw{};
  // Both voltages are checked and converted before the single write, so if either check throws,
  // neither channel has been changed.
  for (size_t c = 0; c < raw.size(); ++c) {
    AnalogOutputModule::ValidateVolts(volts[c]);
    raw[c] = AnalogOutputModule::VoltsToRaw(volts[c]);
  }
  driver->WriteEveryChannelRaw(raw);
}

std::string TrySetSafeState(ModuleTables& modules, const SafeState& safe,
                            const OutputModule& module) {
  try {
    SetSafeState(modules, safe, module);
    return {};
  } catch (const std::exception& e) {
    const std::string message = e.what();
    // An empty text means success to the caller, so an exception with an empty message still has
    // to yield some words.
    return message.empty() ? std::string("unknown error") : message;
  } catch (...) {
    return "unknown error";
  }
}

std::vector<std::string> TrySetSafeStates(ModuleTables& modules, const SafeState& safe,
                                          const std::vector<OutputModule>& list) {
  // Sized before any thread starts and never resized. A kind belongs to one bus, so each slot is
  // written by one thread only and needs no lock.
  std::vector<std::string> errors(list.size());
  const auto setBus = [&](BusRole bus) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (KindInfo(list[i].Kind).Bus == bus) errors[i] = TrySetSafeState(modules, safe, list[i]);
    }
  };
  std::vector<std::jthread> others;
  // Role 0 is left for the calling thread, so three roles need at most two extra threads.
  for (size_t role = 1; role < kBusRoleCount; ++role) {
    const auto bus = static_cast<BusRole>(role);
    try {
      others.emplace_back(setBus, bus);
    } catch (const std::exception&) {
      setBus(bus);  // no thread to be had: this bus after the others
    }
  }
  setBus(static_cast<BusRole>(0));
  // The threads write to the error list by reference, so they must have ended before it is
  // returned.
  others.clear();  // joins
  return errors;
}

}  // namespace rackfs
