// What a register write costs on the way through the simulated rack: the
// model alone, the simulated adapter (lock, checks, transcript), and the
// daemon's driver on top of it.
#include <benchmark/benchmark.h>
#include <linux/i2c.h>

#include <array>
#include <cstdint>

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

}  // namespace

BENCHMARK_MAIN();
