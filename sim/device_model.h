#pragma once

#include <cstdint>
#include <span>

#include "sim/module_kind.h"
#include "sim/sim_clock.h"

namespace rackfs::sim {

// A module as the bus sees it: it acknowledges every byte and answers the
// messages addressed to it. The bus serialises all calls.
class DeviceModel {
 public:
  virtual ~DeviceModel() = default;

  virtual ModuleKind Kind() const = 0;
  // One write message addressed to the device, starting at time now.
  virtual void Write(std::span<const uint8_t> bytes, SimClock::Duration now) = 0;
  // One read message: fills every byte.
  virtual void Read(std::span<uint8_t> bytes, SimClock::Duration now) = 0;
  // Back to the power-on state (a module plugged in fresh).
  virtual void PowerUp() = 0;
};

}  // namespace rackfs::sim
