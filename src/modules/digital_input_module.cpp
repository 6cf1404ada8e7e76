#include "modules/digital_input_module.h"

#include "modules/i2c_bus.h"
#include "modules/module_address.h"

namespace rackfs {

DigitalInputModule::DigitalInputModule(I2cBus& bus, uint8_t index)
    : bus_(bus), address_(ModuleAddress(KindInfo(kKind).BaseAddress, index)) {}

void DigitalInputModule::Initialize() {
  std::lock_guard lock(mutex_);
  EnsureInitializedLocked();
}

void DigitalInputModule::EnsureInitializedLocked() {
  if (initialized_) return;
  // The module has no registers: the three bytes drive every latch high, so
  // that each line can be pulled low from outside and read as an input.
  static constexpr uint8_t kAllHigh[] = {0xFF, 0xFF};
  try {
    bus_.Write(address_, 0x00, kAllHigh);
  } catch (...) {
    initialized_ = false;
    throw;
  }
  initialized_ = true;
}

uint16_t DigitalInputModule::ReadState() {
  std::lock_guard lock(mutex_);
  EnsureInitializedLocked();
  uint8_t bytes[2];
  try {
    bus_.Read(address_, bytes);
  } catch (...) {
    initialized_ = false;
    throw;
  }
  // A line pulled low is an active input.
  return static_cast<uint16_t>(~(bytes[0] | bytes[1] << 8) & 0xFFFF);
}

}  // namespace rackfs
