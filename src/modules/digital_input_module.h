#pragma once

#include <cstdint>
#include <mutex>

#include "modules/module_driver.h"

namespace rackfs {

class I2cBus;

// A 16-channel digital input module at 0x20 + index on the digital input bus.
// The word it reports is inverted: a line pulled low reads as 1 (active).
class DigitalInputModule final : public DigitalModule {
 public:
  static constexpr ModuleKind kKind = ModuleKind::DigitalInput;

  // Raises ArgumentError ("address") for an index above 7. Touches no hardware.
  DigitalInputModule(I2cBus& bus, uint8_t index);

  // The set-up (every latch high), unless it is in place since the last
  // failure. Under the module's lock, as is every read, so that the readers
  // and the change sampler never overlap on the bus.
  void Initialize() override;
  uint16_t ReadState() override;

  uint8_t Address() const { return address_; }

 private:
  void EnsureInitializedLocked();

  I2cBus& bus_;
  uint8_t address_;
  std::mutex mutex_;
  bool initialized_ = false;  // under mutex_
};

}  // namespace rackfs
