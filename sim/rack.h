#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/input_pattern.h"
#include "sim/module_kind.h"
#include "sim/sim_bus.h"
#include "sim/sim_clock.h"
#include "sim/transcript.h"

namespace rackfs::sim {

// A simulated rack: three buses with device models at the positions a real
// rack would hold modules. Index is the module index 0 to 7 of its kind.
// Control and inspection calls throw std::invalid_argument for a position
// that holds no module (plugged in or not). Every call is thread-safe.
class Rack {
 public:
  Rack(std::shared_ptr<SimClock> clock, uint32_t busHertz);

  // 1 (analog), 2 (digital input), 3 (digital output). Throws
  // std::out_of_range for another number.
  SimBus& Bus(int number);
  SimClock& Clock() { return *clock_; }

  // Places a module (used by the builder; also for adding one at run time).
  void AddModule(ModuleKind kind, int index, const StartValues& start = {});
  bool HasModule(ModuleKind kind, int index) const;
  // The module's state as the rack's description shows it.
  std::string DescribeModule(ModuleKind kind, int index) const;

  // Outside levels of a digital input module's lines, bit = 1 high (nothing
  // pulls the line low).
  void SetDigitalInputLevels(int index, uint16_t levels);
  // Starts the pattern on one line (channel 0 to 15) now, in place of one
  // running there; Count 0 ends it. Throws std::invalid_argument for a
  // channel outside 0 to 15 or a pattern whose bounces outlast a phase.
  void PulseDigitalInput(int index, int channel, const PulsePattern& pattern);
  // The code an analog input module converts on an input.
  void SetAnalogInputCode(int index, int channel, uint16_t code);
  // The code as the daemon scales it: volts = code * 6.144 / 32767 * 2,
  // rounded to the nearest code and kept to 0..65535.
  void SetAnalogInputVolts(int index, int channel, double volts);
  static uint16_t AnalogInputCodeForVolts(double volts);

  void Unplug(ModuleKind kind, int index);
  void Plug(ModuleKind kind, int index, SimBus::Replug mode = SimBus::Replug::Fresh);
  void FailNext(int bus, uint16_t address, int count, int error);
  // Every request that reaches the address takes `delay` longer; zero ends it.
  void SlowDown(int bus, uint16_t address, SimClock::Duration delay);
  // Models a 100 kHz or 400 kHz bus on all three buses; 0 = no delay.
  void SetBusSpeed(uint32_t hertz);

  uint16_t DigitalOutputLatch(int index) const;
  // Bit = 1: the line is an input (the power-on state).
  uint16_t DigitalOutputDirection(int index) const;
  uint16_t DigitalInputLatch(int index) const;
  uint16_t AnalogOutputCode(int index, int channel) const;
  double AnalogOutputVolts(int index, int channel) const;
  uint8_t AnalogOutputRange(int index) const;
  uint16_t AnalogInputConfiguration(int index) const;

  std::vector<TranscriptEntry> Transcript() const { return transcript_.Entries(); }
  void ClearTranscript() { transcript_.Clear(); }
  void SetTranscriptSink(std::function<void(const TranscriptEntry&)> sink) {
    transcript_.SetSink(std::move(sink));
  }
  void KeepTranscript(bool keep) { transcript_.SetKeeping(keep); }

 private:
  SimBus& BusOfKind(ModuleKind kind) const;
  static uint16_t AddressOf(ModuleKind kind, int index);
  // Runs f on the model of the module at `index` of `kind`, under its bus's
  // lock.
  template <typename Model, typename F>
  auto OnModel(ModuleKind kind, int index, F f) const {
    return BusOfKind(kind).WithModel<Model>(AddressOf(kind, index), f);
  }

  std::shared_ptr<SimClock> clock_;
  sim::Transcript transcript_;
  std::array<std::unique_ptr<SimBus>, 3> buses_;
};

// Builds a rack for a test or the server:
//   RackBuilder().DigitalOutput(3).AnalogInput(0, {32767, 0, 1, 65535}).Build()
class RackBuilder {
 public:
  RackBuilder& Module(ModuleKind kind, int index, const StartValues& start = {});
  RackBuilder& DigitalOutput(int index);
  RackBuilder& DigitalInput(int index, uint16_t levels = 0xFFFF);
  RackBuilder& AnalogOutput(int index);
  RackBuilder& AnalogInput(int index, std::array<uint16_t, 4> codes = {});
  // A clock of the caller's (a ManualClock for exact timing); default steady.
  RackBuilder& WithClock(std::shared_ptr<SimClock> clock);
  RackBuilder& BusSpeed(uint32_t hertz);
  std::unique_ptr<Rack> Build() const;

 private:
  struct Placement {
    ModuleKind kind;
    int index;
    StartValues start;
  };
  std::vector<Placement> modules_;
  std::shared_ptr<SimClock> clock_;
  uint32_t hertz_ = 0;
};

}  // namespace rackfs::sim
