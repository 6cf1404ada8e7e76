/*
 * Keeps a table of fallback values for the output modules and writes a module's row of it to the
 * hardware. The constructor fills the rows with the drivers' defaults, the setters change them,
 * and Word and Channels turn a row into the single argument a digital or an analog driver takes.
 * SetSafeState chooses between the two by the kind's file set and raises on failure;
 * TrySetSafeState turns that into text, and TrySetSafeStates runs it over a list with the buses in
 * parallel. Those threads read the table without a lock, so it must not change meanwhile.
 */
#include "modules/safe_state.h"

#include <exception>
#include <stdexcept>
#include <thread>

#include "modules/module_driver.h"
#include "modules/module_lock.h"

namespace rackfs {

namespace {

// The index of a channel the kind has, else out_of_range.
size_t ChannelSlot(ModuleKind kind, int32_t channel) {
  // Each row has kMaxChannelCount slots (16) whatever its kind, so the array's own size would let
  // channel 5 of a two-channel analog output through.
  if (channel < 0 || channel >= KindInfo(kind).ChannelCount) {
    throw std::out_of_range("no channel " + std::to_string(channel) + " in " +
                            std::string(KindInfo(kind).DirectoryName));
  }
  return static_cast<size_t>(channel);
}

}  // namespace

SafeState::SafeState() {
  for (const ModuleKindInfo& kind : kModuleKinds) {
    const SafeValueRange* range = SafeRangeOf(kind.Kind);
    if (range == nullptr) continue;
    for (ModuleValues& module : values_[static_cast<size_t>(kind.Kind)]) {
      module.fill(range->Default);
    }
  }
}

double SafeState::Channel(ModuleKind kind, int32_t module, int32_t channel) const {
  // The at() calls run before ChannelSlot, so an unknown kind raises there and never reaches the
  // unchecked KindInfo.
  return values_.at(static_cast<size_t>(kind))
      .at(static_cast<size_t>(module))[ChannelSlot(kind, channel)];
}

void SafeState::SetChannel(ModuleKind kind, int32_t module, int32_t channel, double value) {
  values_.at(static_cast<size_t>(kind))
      .at(static_cast<size_t>(module))[ChannelSlot(kind, channel)] = value;
}

uint16_t SafeState::Word(ModuleKind kind, int32_t module) const {
  uint16_t word = 0;
  const std::span<const double> channels = Channels(kind, module);
  for (size_t c = 0; c < channels.size() && c < kMaxStateWidth; ++c) {
    // Any value but 0 counts as on: channels 0 and 3 on give 1 + 8 = 9.
    if (channels[c] != 0) word = static_cast<uint16_t>(word | 1u << c);
  }
  return word;
}

void SafeState::SetWord(ModuleKind kind, int32_t module, uint16_t word) {
  // Clear bits are stored too, as 0, so the word replaces the module's earlier values instead of
  // adding to them.
  for (int32_t c = 0; c < KindInfo(kind).ChannelCount && c < kMaxStateWidth; ++c) {
    SetChannel(kind, module, c, (word >> c) & 1u);
  }
}

std::span<const double> SafeState::Channels(ModuleKind kind, int32_t module) const {
  const ModuleValues& values =
      values_.at(static_cast<size_t>(kind)).at(static_cast<size_t>(module));
  // Cuts off the unused slots, leaving 2 of 16 for an analog output. The span points into this
  // object and must not outlive it.
  return std::span<const double>(values).first(static_cast<size_t>(KindInfo(kind).ChannelCount));
}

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
  // Ahead of every request waiting for the module: it waits only for the
  // transfer in progress.
  const UrgentLocks urgent;
  const ModuleKindInfo& kind = KindInfo(module.Kind);
  if (kind.Direction != ModuleDirection::Output) {
    throw std::logic_error("not an output module: " + OutputModuleName(module));
  }
  if (kind.Files == FileSet::Digital) {
    auto* driver = modules.Find<WritableDigitalModule>(module.Kind, module.Index);
    if (driver == nullptr) throw std::logic_error("no driver for " + OutputModuleName(module));
    driver->WriteState(safe.Word(module.Kind, module.Index));
    return;
  }
  auto* driver = modules.Find<WritableAnalogModule>(module.Kind, module.Index);
  if (driver == nullptr) throw std::logic_error("no driver for " + OutputModuleName(module));
  driver->WriteEveryChannelVolts(safe.Channels(module.Kind, module.Index));
}

std::string TrySetSafeState(ModuleTables& modules, const SafeState& safe,
                            const OutputModule& module) {
  try {
    SetSafeState(modules, safe, module);
    return {};
  } catch (const std::exception& e) {
    const std::string message = e.what();
    // An empty text means success to the callers, so an exception without a message must not pass
    // through as one.
    return message.empty() ? std::string("unknown error") : message;
  } catch (...) {
    return "unknown error";
  }
}

std::vector<std::string> TrySetSafeStates(ModuleTables& modules, const SafeState& safe,
                                          const std::vector<OutputModule>& list) {
  // Sized before any thread starts: each module sits on one bus, so each element has one writer,
  // and no lock is needed as long as the vector never grows.
  std::vector<std::string> errors(list.size());
  const auto setBus = [&](BusRole bus) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (KindInfo(list[i].Kind).Bus == bus) errors[i] = TrySetSafeState(modules, safe, list[i]);
    }
  };
  std::vector<std::jthread> others;
  for (size_t role = 1; role < kBusRoleCount; ++role) {
    const auto bus = static_cast<BusRole>(role);
    try {
      others.emplace_back(setBus, bus);
    } catch (const std::exception&) {
      setBus(bus);  // no thread to be had: this bus after the others
    }
  }
  setBus(static_cast<BusRole>(0));
  // Has to come before the return, which takes the vector while the threads could still be writing
  // to it.
  others.clear();  // joins
  return errors;
}

}  // namespace rackfs
