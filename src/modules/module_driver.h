#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "modules/module_kinds.h"

namespace rackfs {

class I2cBus;

// What every driver offers discovery.
class ModuleDriver {
 public:
  virtual ~ModuleDriver() = default;
  // The presence probe: touches the module once, raises when it does not
  // answer.
  virtual void Initialize() = 0;
};

// The driver families. A kind's row (its file set and direction) says which
// one its driver offers; the handlers reach every driver through these.
// Every call is one whole bus operation under the module's lock and raises
// what the bus raised; a channel the module lacks is an ArgumentError.

// The safe values an output kind's channels take (see SafeState): from Low to
// High, and Default where nobody names one. Each output driver family says
// its own, a driver may narrow it.
struct SafeValueRange {
  double Low;
  double High;
  double Default;
};

// A digital module: its channels are the bits of one state word, bit c
// channel c, as wide as the row's StateWidth.
class DigitalModule : public ModuleDriver {
 public:
  virtual uint16_t ReadState() = 0;
};

class WritableDigitalModule : public DigitalModule {
 public:
  // A channel is safe off (0) unless the table says on (1).
  static constexpr SafeValueRange kSafeRange{0, 1, 0};

  virtual void WriteState(uint16_t state) = 0;
  // Sets or clears one channel's bit, leaving the others as the module has
  // them: concurrent channel writes never undo each other.
  virtual void WriteChannel(int32_t channel, bool on) = 0;
};

// One channel's value: the raw code and what it means. Amps only for
// modules that measure a current (their rows show amps files).
struct AnalogReading {
  uint16_t Raw = 0;
  double Volts = 0;
  double Amps = 0;
};

// An analog module: channels with a raw code each.
class AnalogModule : public ModuleDriver {
 public:
  // A fresh reading, or for a module that is never read, the last value
  // written.
  virtual AnalogReading ReadChannel(int32_t channel) = 0;
};

// Its driver states its volts as kSafeRange (a SafeValueRange).
class WritableAnalogModule : public AnalogModule {
 public:
  // Raise ArgumentError for a code or voltage out of the module's range.
  virtual void WriteRaw(int32_t channel, uint16_t raw) = 0;
  virtual void WriteVolts(int32_t channel, double volts) = 0;
  // A code for every channel, in channel order, in one request: the module
  // takes all of them or none.
  virtual void WriteEveryChannelRaw(std::span<const uint16_t> raw) = 0;
  // The same with volts, every one checked before any is sent.
  virtual void WriteEveryChannelVolts(std::span<const double> volts) = 0;
};

// Builds the driver of module `index` of the kind (touches no hardware).
std::unique_ptr<ModuleDriver> CreateDriver(ModuleKind kind, I2cBus& bus, uint8_t index);

// The safe values of an output kind's driver; null for an input kind.
const SafeValueRange* SafeRangeOf(ModuleKind kind);

}  // namespace rackfs
