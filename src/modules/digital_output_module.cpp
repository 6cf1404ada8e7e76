#include "modules/digital_output_module.h"

#include <string>

#include "modules/errors.h"
#include "modules/i2c_bus.h"
#include "modules/module_address.h"

namespace rackfs {

namespace {

constexpr uint8_t kBaseAddress = 0x20;
constexpr uint8_t kDirectionRegister = 0x00;
constexpr uint8_t kPortRegister = 0x12;

}  // namespace

DigitalOutputModule::DigitalOutputModule(I2cBus& bus, uint8_t index)
    : bus_(bus), address_(ModuleAddress(kBaseAddress, index)) {
  for (size_t c = 0; c < channels_.size(); ++c) {
    channels_[c] = Channel{this, static_cast<int32_t>(c)};
  }
}

void DigitalOutputModule::Initialize() {
  EnsureInitialized();
}

void DigitalOutputModule::EnsureInitialized() {
  std::lock_guard lock(mutex_);
  EnsureInitializedLocked();
}

uint16_t DigitalOutputModule::ReadState() {
  std::lock_guard lock(mutex_);
  return ReadStateLocked();
}

void DigitalOutputModule::WriteState(uint16_t state) {
  std::lock_guard lock(mutex_);
  WriteStateLocked(state);
}

void DigitalOutputModule::WriteChannel(int32_t channel, bool on) {
  if (static_cast<uint32_t>(channel) > 15) {
    throw ArgumentError("channel", "Channel must be between 0 and 15.", std::to_string(channel));
  }
  // Both transfers under one hold of the lock: a concurrent write to another
  // channel of this module cannot slip in between and be overwritten.
  std::lock_guard lock(mutex_);
  const uint16_t current = ReadStateLocked();
  const auto bit = static_cast<uint16_t>(1u << channel);
  WriteStateLocked(on ? static_cast<uint16_t>(current | bit)
                      : static_cast<uint16_t>(current & ~bit));
}

void DigitalOutputModule::EnsureInitializedLocked() {
  if (initialized_) return;
  // All sixteen lines become outputs.
  static constexpr uint8_t kAllOutputs[] = {0x00, 0x00};
  // Under the lock the flag is still clear if this write fails.
  bus_.Write(address_, kDirectionRegister, kAllOutputs);
  initialized_ = true;
}

uint16_t DigitalOutputModule::ReadStateLocked() {
  EnsureInitializedLocked();
  uint8_t bytes[2];
  try {
    bus_.WriteRead(address_, kPortRegister, bytes);
  } catch (...) {
    initialized_ = false;
    throw;
  }
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

void DigitalOutputModule::WriteStateLocked(uint16_t state) {
  EnsureInitializedLocked();
  const uint8_t bytes[2] = {static_cast<uint8_t>(state & 0xFF), static_cast<uint8_t>(state >> 8)};
  try {
    bus_.Write(address_, kPortRegister, bytes);
  } catch (...) {
    initialized_ = false;
    throw;
  }
}

}  // namespace rackfs
