#include "modules/digital_output_module.h"

#include <mutex>
#include <string>

#include "modules/errors.h"
#include "modules/i2c_bus.h"
#include "modules/module_address.h"

namespace rackfs {

namespace {

constexpr uint8_t kDirectionRegister = 0x00;
constexpr uint8_t kPortRegister = 0x12;

// All sixteen lines outputs. Sent with every operation: read from a module
// whose lines are inputs, the port shows the floating lines, and written
// back as the latch they would all be driven on at the next set-up.
constexpr uint8_t kAllOutputs[] = {0x00, 0x00};
constexpr I2cBus::Preamble kSetUp{kDirectionRegister, kAllOutputs};

}  // namespace

DigitalOutputModule::DigitalOutputModule(I2cBus& bus, uint8_t index)
    : bus_(bus), address_(ModuleAddress(KindInfo(kKind).BaseAddress, index)) {}

void DigitalOutputModule::Initialize() {
  std::lock_guard lock(mutex_);
  bus_.Write(address_, kSetUp.Register, kSetUp.Data);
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

uint16_t DigitalOutputModule::ReadStateLocked() {
  uint8_t bytes[2];
  bus_.WriteRead(address_, kSetUp, kPortRegister, bytes);
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

void DigitalOutputModule::WriteStateLocked(uint16_t state) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(state & 0xFF), static_cast<uint8_t>(state >> 8)};
  bus_.Write(address_, kSetUp, kPortRegister, bytes);
}

}  // namespace rackfs
