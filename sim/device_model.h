#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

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
  // Its state as the rack's description shows it, after the position: each
  // value a space and `name=value`.
  virtual std::string Describe() const = 0;
};

// "0x" and the value in that many upper-case hexadecimal digits.
inline std::string HexText(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

}  // namespace rackfs::sim
