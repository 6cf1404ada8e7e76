#pragma once

#include <array>
#include <cstdint>

#include "modules/module_driver.h"
#include "modules/module_lock.h"

namespace rackfs {

class I2cBus;

// A 16-channel digital output module at 0x20 + index on the digital output bus.
// A module that lost power comes back with all its lines as inputs, and
// nothing on the bus tells: every read and write therefore carries the
// set-up (all lines outputs) in its own request, first.
class DigitalOutputModule final : public WritableDigitalModule {
 public:
  static constexpr ModuleKind kKind = ModuleKind::DigitalOutput;

  // Raises ArgumentError ("address") for an index above 7. Touches no hardware.
  DigitalOutputModule(I2cBus& bus, uint8_t index);

  // The set-up alone (all lines outputs): the presence probe.
  void Initialize() override;
  // One request each: the set-up, then the port read or write.
  uint16_t ReadState() override;
  void WriteState(uint16_t state) override;

  // Reads the word, sets or clears one channel's bit and writes the word back,
  // all under the module's lock. Raises ArgumentError for a channel outside
  // 0 to 15.
  void WriteChannel(int32_t channel, bool on) override;

  uint8_t Address() const { return address_; }

 private:
  uint16_t ReadStateLocked();
  void WriteStateLocked(uint16_t state);

  I2cBus& bus_;
  uint8_t address_;
  ModuleLock mutex_;
};

}  // namespace rackfs
