/*
 * Ties three buses to one clock and one transcript, and turns calls that name a module by kind and
 * index into calls on the bus and address that hold it. The kind gives the bus and base address,
 * the index is added to the base, and a model's state is reached through OnModel, which runs a
 * callback under that bus's lock. The builder only records placements and settings; buses and
 * models come into being when Build runs.
 */
#include "sim/rack.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "sim/analog_input_model.h"
#include "sim/analog_output_model.h"
#include "sim/digital_input_model.h"
#include "sim/digital_output_model.h"

namespace rackfs::sim {

namespace {

// Accepts 0 to count - 1, so with a count of 4 channel 4 throws. It has to run before the call
// reaches a model, because AnalogInputModel indexes its codes with the bare channel.
void CheckChannel(int channel, int count) {
  if (channel < 0 || channel >= count) {
    throw std::invalid_argument("no channel " + std::to_string(channel));
  }
}

}  // namespace

// The initialiser moves from the parameter, so the body must use clock_. A null clock is replaced
// by a steady one.
Rack::Rack(std::shared_ptr<SimClock> clock, uint32_t busHertz)
    : clock_(clock ? std::move(clock) : std::make_shared<SteadyClock>()) {
  const SimClock::Duration epoch = clock_->Now();
  for (int i = 0; i < 3; ++i) {
    // Bus numbers start at 1 and slots at 0, so slot 0 holds bus 1. All three get the same epoch
    // because it is read once, before the loop.
    buses_[static_cast<size_t>(i)] = std::make_unique<SimBus>(i + 1, *clock_, transcript_, epoch);
    buses_[static_cast<size_t>(i)]->SetSpeed(busHertz);
  }
}

SimBus& Rack::Bus(int number) {
  if (number < 1 || number > 3) throw std::out_of_range("no bus " + std::to_string(number));
  return *buses_[static_cast<size_t>(number - 1)];
}

SimBus& Rack::BusOfKind(ModuleKind kind) const {
  return *buses_[static_cast<size_t>(BusOf(kind) - 1)];
}

// Modules of a kind sit at consecutive addresses: index 3 is the base address plus 3. The check
// comes first, since a negative index would give an address below the base.
uint16_t Rack::AddressOf(ModuleKind kind, int index) {
  if (index < 0 || index > 7) {
    throw std::invalid_argument("module index " + std::to_string(index) + " is not 0 to 7");
  }
  return static_cast<uint16_t>(BaseAddressOf(kind) + index);
}

void Rack::AddModule(ModuleKind kind, int index, const StartValues& start) {
  BusOfKind(kind).Attach(AddressOf(kind, index), DescriptionOf(kind).MakeModel(start));
}

bool Rack::HasModule(ModuleKind kind, int index) const {
  return BusOfKind(kind).HasModel(AddressOf(kind, index));
}

// Asks for the base type, so one call serves all kinds. The typed accessors below must name the
// model that belongs to their kind.
std::string Rack::DescribeModule(ModuleKind kind, int index) const {
  return OnModel<DeviceModel>(kind, index, [](DeviceModel& m) { return m.Describe(); });
}

void Rack::SetDigitalInputLevels(int index, uint16_t levels) {
  OnModel<DigitalInputModel>(ModuleKind::DigitalInput, index,
                             [&](DigitalInputModel& m) { m.SetLevels(levels); });
}

void Rack::PulseDigitalInput(int index, int channel, const PulsePattern& pattern) {
  CheckChannel(channel, 16);
  // A count of 0 skips both checks, because SetPattern then just ends whatever runs on the line
  // and ignores the times.
  if (pattern.Count > 0 &&
      (pattern.On <= SimClock::Duration::zero() || pattern.Off <= SimClock::Duration::zero())) {
    throw std::invalid_argument("a press and a release each last some time");
  }
  // Equality is refused too, so the line is steady before its next edge: On 20 ms with Bounce 5 ms
  // leaves 15 steady ms, while Bounce 20 ms would leave none.
  if (pattern.Count > 0 && (pattern.Bounce >= pattern.On || pattern.Bounce >= pattern.Off)) {
    throw std::invalid_argument("the bounces must end before the press or release does");
  }
  // Read before the bus's lock is taken, so the pattern starts at the moment of the call and not
  // after a wait for the lock.
  const SimClock::Duration start = clock_->Now();
  OnModel<DigitalInputModel>(ModuleKind::DigitalInput, index,
                             [&](DigitalInputModel& m) { m.SetPattern(channel, pattern, start); });
}

void Rack::SetAnalogInputCode(int index, int channel, uint16_t code) {
  CheckChannel(channel, 4);
  OnModel<AnalogInputModel>(ModuleKind::AnalogInput, index,
                            [&](AnalogInputModel& m) { m.SetCode(channel, code); });
}

uint16_t Rack::AnalogInputCodeForVolts(double volts) {
  // For 5 V this is 5 * 32767 / 6.144 / 2 = 13332.93, which rounds to code 13333.
  const double code = std::nearbyint(volts * 32767.0 / 6.144 / 2.0);
  // The negated form also catches NaN, for which each comparison is false. The limits must come
  // before the cast, as converting a NaN or an out-of-range double to an integer is undefined.
  if (!(code > 0.0)) return 0;
  if (code > 65535.0) return 65535;
  return static_cast<uint16_t>(code);
}

void Rack::SetAnalogInputVolts(int index, int channel, double volts) {
  SetAnalogInputCode(index, channel, AnalogInputCodeForVolts(volts));
}

void Rack::Unplug(ModuleKind kind, int index) {
  BusOfKind(kind).Unplug(AddressOf(kind, index));
}

void Rack::Plug(ModuleKind kind, int index, SimBus::Replug mode) {
  BusOfKind(kind).Plug(AddressOf(kind, index), mode);
}

// Takes a bus number and a raw address, so unlike the calls by kind and index it does no range
// check on a module index.
void Rack::FailNext(int bus, uint16_t address, int count, int error) {
  Bus(bus).FailNext(address, count, error);
}

void Rack::SlowDown(int bus, uint16_t address, SimClock::Duration delay) {
  Bus(bus).SlowDown(address, delay);
}

void Rack::SetBusSpeed(uint32_t hertz) {
  for (auto& bus : buses_) bus->SetSpeed(hertz);
}

uint16_t Rack::DigitalOutputLatch(int index) const {
  return OnModel<DigitalOutputModel>(ModuleKind::DigitalOutput, index,
                                     [](DigitalOutputModel& m) { return m.Latch(); });
}

uint16_t Rack::DigitalOutputDirection(int index) const {
  return OnModel<DigitalOutputModel>(ModuleKind::DigitalOutput, index,
                                     [](DigitalOutputModel& m) { return m.Direction(); });
}

uint16_t Rack::DigitalInputLatch(int index) const {
  return OnModel<DigitalInputModel>(ModuleKind::DigitalInput, index,
                                    [](DigitalInputModel& m) { return m.Latch(); });
}

uint16_t Rack::AnalogOutputCode(int index, int channel) const {
  CheckChannel(channel, 2);
  return OnModel<AnalogOutputModel>(ModuleKind::AnalogOutput, index,
                                    [&](AnalogOutputModel& m) { return m.Code(channel); });
}

double Rack::AnalogOutputVolts(int index, int channel) const {
  CheckChannel(channel, 2);
  return OnModel<AnalogOutputModel>(ModuleKind::AnalogOutput, index,
                                    [&](AnalogOutputModel& m) { return m.Volts(channel); });
}

uint8_t Rack::AnalogOutputRange(int index) const {
  return OnModel<AnalogOutputModel>(ModuleKind::AnalogOutput, index,
                                    [](AnalogOutputModel& m) { return m.Range(); });
}

uint16_t Rack::AnalogInputConfiguration(int index) const {
  return OnModel<AnalogInputModel>(ModuleKind::AnalogInput, index,
                                   [](AnalogInputModel& m) { return m.Configuration(); });
}

RackBuilder& RackBuilder::Module(ModuleKind kind, int index, const StartValues& start) {
  modules_.push_back({kind, index, start});
  return *this;
}

RackBuilder& RackBuilder::DigitalOutput(int index) {
  return Module(ModuleKind::DigitalOutput, index);
}

RackBuilder& RackBuilder::DigitalInput(int index, uint16_t levels) {
  return Module(ModuleKind::DigitalInput, index, {.Levels = levels});
}

RackBuilder& RackBuilder::AnalogOutput(int index) {
  return Module(ModuleKind::AnalogOutput, index);
}

RackBuilder& RackBuilder::AnalogInput(int index, std::array<uint16_t, 4> codes) {
  return Module(ModuleKind::AnalogInput, index, {.Codes = codes});
}

RackBuilder& RackBuilder::WithClock(std::shared_ptr<SimClock> clock) {
  clock_ = std::move(clock);
  return *this;
}

RackBuilder& RackBuilder::BusSpeed(uint32_t hertz) {
  hertz_ = hertz;
  return *this;
}

// Leaves the builder unchanged, so it can build several racks; they share a clock given through
// WithClock, else each makes its own. A module index outside 0 to 7 throws here, not in the call
// that recorded it.
std::unique_ptr<Rack> RackBuilder::Build() const {
  auto rack = std::make_unique<Rack>(clock_, hertz_);
  for (const Placement& module : modules_) rack->AddModule(module.kind, module.index, module.start);
  return rack;
}

}  // namespace rackfs::sim
