#pragma once

#include <array>
#include <cstdint>

#include "modules/module_driver.h"
#include "modules/module_lock.h"

namespace rackfs {

class I2cBus;

// A two-channel 12-bit analog output module (0 to 10 V) at 0x58 + index on the
// analog bus. The module is never read: the driver remembers the last raw code
// written to each channel. A module that lost power comes back in its
// power-on range, and nothing on the bus tells: every channel write carries
// the range set-up (0 to 10 V) in its own request, first.
class AnalogOutputModule final : public WritableAnalogModule {
 public:
  static constexpr ModuleKind kKind = ModuleKind::AnalogOutput;

  static constexpr uint16_t kRawFullScale = 4095;
  static constexpr double kVoltsFullScale = 10.0;
  static constexpr SafeValueRange kSafeRange{0, kVoltsFullScale, 0};

  // Raises ArgumentError ("address") for an index above 7. Touches no hardware.
  AnalogOutputModule(I2cBus& bus, uint8_t index);

  // The range set-up alone: the presence probe.
  void Initialize() override;

  // Validate, send (the range set-up, then the code, in one request), then
  // cache, under the module's lock: the cache always matches what the
  // module last received.
  void WriteRaw(int32_t channel, uint16_t raw) override;
  void WriteVolts(int32_t channel, double volts) override;
  // The cached code and its volts; the module has no current to report.
  AnalogReading ReadChannel(int32_t channel) override;
  // Both channels in one request (the range set-up, then channel 0, then
  // channel 1), cached together only when the module took the request.
  void WriteEveryChannelRaw(std::span<const uint16_t> raw) override;
  void WriteEveryChannelVolts(std::span<const double> volts) override;

  // The raw code last written successfully to the channel (0 before any write).
  // Raises ArgumentError for a channel other than 0 or 1.
  uint16_t CachedRaw(int32_t channel) const;

  static double RawToVolts(uint16_t raw);
  static uint16_t VoltsToRaw(double volts);
  static void ValidateChannel(int32_t channel);
  static void ValidateRawValue(uint16_t raw);
  static void ValidateVolts(double volts);

  uint8_t Address() const { return address_; }

 private:
  I2cBus& bus_;
  uint8_t address_;
  mutable ModuleLock mutex_;
  std::array<uint16_t, 2> cached_raw_{};
};

}  // namespace rackfs
