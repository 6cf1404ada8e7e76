#pragma once

#include <array>
#include <atomic>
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

  void Initialize() override;
  void EnsureInitialized();
  // Under the module's lock, so that the readers and the change sampler
  // never overlap on the bus.
  uint16_t ReadState() override;

  uint8_t Address() const { return address_; }

 private:
  I2cBus& bus_;
  uint8_t address_;
  std::atomic<bool> initialized_ = false;
  std::mutex mutex_;
};

}  // namespace rackfs
