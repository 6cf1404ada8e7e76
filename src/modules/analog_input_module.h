#pragma once

#include <array>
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

  struct Channel {
    uint8_t Input = 0;
    uint8_t DataRate = 4;
  };

  // Raises ArgumentError ("address") for an index above 7. Touches no hardware.
  AnalogInputModule(I2cBus& bus, uint8_t index);

  // Probe: one conversion of channel 0 unless a conversion has succeeded since
  // the last failure.
  void Initialize() override;

  // One conversion (configuration write, wait, read) under the module's lock,
  // so overlapping reads of two channels cannot exchange their results.
  uint16_t PerformConversion(Channel& channel);
  // One conversion of the channel, scaled. Raises ArgumentError for a
  // channel outside 0 to 3.
  AnalogReading ReadChannel(int32_t channel) override;

  // Scaling of a code (±6.144 V range, 1:2 input divider, 250 ohm shunt),
  // evaluated in exactly this order so the texts are reproducible.
  static double RawToVolts(uint16_t raw);
  static double RawToAmps(uint16_t raw);

  void StartConversion(const Channel& channel);
  void WaitForConversion(const Channel& channel) const;
  uint16_t ReadConversion();
  static int64_t GetConversionTimeMicroseconds(const Channel& channel);
  static uint16_t ConfigurationWord(const Channel& channel);

  // Raises ArgumentError ("channel") unless 0 <= channel <= 3.
  static void ValidateChannel(int32_t channel);
  // The channel record; call ValidateChannel first.
  Channel& GetChannel(int32_t channel) { return channels_[static_cast<size_t>(channel)]; }

  uint8_t Address() const { return address_; }

 private:
  I2cBus& bus_;
  uint8_t address_;
  std::array<Channel, 4> channels_;
  // Held for a whole conversion: the converter has one conversion register.
  std::mutex mutex_;
  std::atomic<bool> initialized_ = false;
};

}  // namespace rackfs
