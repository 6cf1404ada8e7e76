#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "modules/module_driver.h"

namespace rackfs {

class I2cBus;

// A four-channel 16-bit analog input module at 0x48 + index on the analog bus.
// Every reading is a fresh conversion: select the channel, wait, read.
class AnalogInputModule final : public AnalogModule {
 public:
  static constexpr ModuleKind kKind = ModuleKind::AnalogInput;

  // Raises ArgumentError ("address") for an index above 7. Touches no hardware.
  AnalogInputModule(I2cBus& bus, uint8_t index);

  // Probe: one conversion of channel 0 unless a conversion has succeeded since
  // the last failure.
  void Initialize() override;

  // One conversion of the channel (configuration write, wait, read) under
  // the module's lock, so overlapping reads of two channels cannot exchange
  // their results; scaled. Raises ArgumentError ("channel") for a channel
  // outside 0 to 3.
  AnalogReading ReadChannel(int32_t channel) override;

  // Scaling of a code (±6.144 V range, 1:2 input divider, 250 ohm shunt),
  // evaluated in exactly this order so the texts are reproducible.
  static double RawToVolts(uint16_t raw);
  static double RawToAmps(uint16_t raw);

  uint8_t Address() const { return address_; }

 private:
  uint16_t Convert(int32_t channel);

  I2cBus& bus_;
  uint8_t address_;
  // Held for a whole conversion: the converter has one conversion register.
  std::mutex mutex_;
  std::atomic<bool> initialized_ = false;
};

}  // namespace rackfs
