// What a register write costs on the way through the simulated rack: the
// model alone, the simulated adapter (lock, checks, transcript), and the
// daemon's driver on top of it.
#include <benchmark/benchmark.h>
#include <linux/i2c.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "modules/analog_output_module.h"
#include "modules/digital_output_module.h"
#include "sim/digital_output_model.h"
#include "sim/rack.h"
#include "sim/simulated_i2c_bus.h"

namespace {

void ModelRegisterWrite(benchmark::State& state) {
  rackfs::sim::DigitalOutputModel model;
  uint16_t word = 0;
  for (auto _ : state) {
    const std::array<uint8_t, 3> bytes = {0x12, static_cast<uint8_t>(word),
                                          static_cast<uint8_t>(word >> 8)};
    model.Write(bytes, rackfs::sim::SimClock::Duration{0});
    ++word;
  }
  benchmark::DoNotOptimize(model.Latch());
}
BENCHMARK(ModelRegisterWrite);

void SimBusTransfer(benchmark::State& state) {
  auto rack = rackfs::sim::RackBuilder().DigitalOutput(0).Build();
  rack->KeepTranscript(false);
  uint16_t word = 0;
  for (auto _ : state) {
    std::array<uint8_t, 3> bytes = {0x12, static_cast<uint8_t>(word),
                                    static_cast<uint8_t>(word >> 8)};
    i2c_msg message{0x20, 0, 3, bytes.data()};
    benchmark::DoNotOptimize(rack->Bus(3).Transfer(&message, 1));
    ++word;
  }
}
BENCHMARK(SimBusTransfer);

void DriverWriteState(benchmark::State& state) {
  auto rack = rackfs::sim::RackBuilder().DigitalOutput(0).Build();
  rack->KeepTranscript(false);
  rackfs::sim::SimulatedI2cBus bus(rack->Bus(3));
  rackfs::DigitalOutputModule module(bus, 0);
  module.Initialize();
  uint16_t word = 0;
  for (auto _ : state) module.WriteState(word++);
}
BENCHMARK(DriverWriteState);

// The wire time of one output operation on a bus at the given clock, as the
// simulated bus counts bits (a start or repeated start, nine bits per byte,
// a stop), on a manual clock so that only the wire is counted. Beside it,
// what the module's set-up adds: the same operation without its set-up
// message, sent as bare transfers on the same bus.
void OutputOperationWireTime(benchmark::State& state) {
  const auto operation = state.range(0);
  const auto hertz = static_cast<uint32_t>(state.range(1));
  auto clock = std::make_shared<rackfs::sim::ManualClock>();
  auto rack = rackfs::sim::RackBuilder()
                  .DigitalOutput(0)
                  .AnalogOutput(0)
                  .WithClock(clock)
                  .BusSpeed(hertz)
                  .Build();
  rack->KeepTranscript(false);
  rackfs::sim::SimulatedI2cBus analogBus(rack->Bus(1));
  rackfs::sim::SimulatedI2cBus digitalBus(rack->Bus(3));
  rackfs::DigitalOutputModule digital(digitalBus, 0);
  rackfs::AnalogOutputModule analog(analogBus, 0);
  std::array<uint8_t, 2> word{};
  const auto bareRead = [&] { digitalBus.WriteRead(0x20, 0x12, word); };
  const auto bareWrite = [&] { digitalBus.Write(0x20, 0x12, word); };
  std::function<void()> withSetUp;
  std::function<void()> bare;
  switch (operation) {
    case 0:
      state.SetLabel("digital output read");
      withSetUp = [&] { benchmark::DoNotOptimize(digital.ReadState()); };
      bare = bareRead;
      break;
    case 1:
      state.SetLabel("digital output write");
      withSetUp = [&] { digital.WriteState(0x0101); };
      bare = bareWrite;
      break;
    case 2:
      state.SetLabel("digital output channel write");
      withSetUp = [&] { digital.WriteChannel(3, true); };
      bare = [&] {
        bareRead();
        bareWrite();
      };
      break;
    default:
      state.SetLabel("analog output write");
      withSetUp = [&] { analog.WriteRaw(1, 2048); };
      bare = [&] { analogBus.Write(0x58, 0x04, word); };
      break;
  }
  rackfs::sim::SimClock::Duration total{0};
  rackfs::sim::SimClock::Duration added{0};
  for (auto _ : state) {
    const auto start = clock->Now();
    withSetUp();
    const auto middle = clock->Now();
    bare();
    const auto end = clock->Now();
    total += middle - start;
    added += (middle - start) - (end - middle);
  }
  const auto perOperationMicros = [&](rackfs::sim::SimClock::Duration sum) {
    return static_cast<double>(sum.count()) / 1000.0 / static_cast<double>(state.iterations());
  };
  state.counters["wire_us"] = perOperationMicros(total);
  state.counters["setup_us"] = perOperationMicros(added);
}
BENCHMARK(OutputOperationWireTime)
    ->ArgsProduct({{0, 1, 2, 3}, {100000, 400000}})
    ->ArgNames({"op", "hz"});

}  // namespace

BENCHMARK_MAIN();
