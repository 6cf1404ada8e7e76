// Each module serialises what it must do as one piece; these tests run the
// pieces from many threads at once and fail when a module lets another
// thread in between.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "modules/analog_input_module.h"
#include "modules/analog_output_module.h"
#include "modules/digital_output_module.h"
#include "test_buses.h"

namespace rackfs {
namespace {

using testing::SimulatedRack;

// A pause of up to the given time after every request, different per call,
// so that threads overtake each other between two steps of an operation.
std::function<void()> RandomPause(int maxMicros) {
  return [maxMicros] {
    thread_local std::minstd_rand random(
        static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % maxMicros));
  };
}

TEST(SerialisationTest, OverlappingConversionsOfTwoChannelsKeepTheirOwnCodes) {
  SimulatedRack rack(sim::RackBuilder().AnalogInput(0, {1000, 2000, 0, 0}));
  AnalogInputModule module(rack.Bus(1), 0);
  constexpr int kRounds = 6;
  std::barrier start(2);
  std::atomic<int> wrong{0};
  auto reader = [&](int channel, uint16_t code) {
    start.arrive_and_wait();
    for (int round = 0; round < kRounds; ++round) {
      if (module.ReadChannel(channel).Raw != code) ++wrong;
    }
  };
  std::thread a(reader, 0, 1000);
  std::thread b(reader, 1, 2000);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(SerialisationTest, SixteenThreadsSettingSixteenChannelsLoseNoBit) {
  SimulatedRack rack(sim::RackBuilder().DigitalOutput(0));
  DigitalOutputModule module(rack.Bus(3), 0);
  module.Initialize();
  rack.Bus(3).SetAfterTransfer(RandomPause(200));
  std::barrier start(16);
  std::vector<std::thread> threads;
  for (int channel = 0; channel < 16; ++channel) {
    threads.emplace_back([&, channel] {
      start.arrive_and_wait();
      for (int round = 0; round < 5; ++round) {
        module.WriteChannel(channel, true);
        module.WriteChannel(channel, false);
      }
      module.WriteChannel(channel, true);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(rack.rack->DigitalOutputLatch(0), 0xFFFF);
  EXPECT_EQ(module.ReadState(), 0xFFFF);
}

TEST(SerialisationTest, AnalogOutputCacheMatchesWhatTheModuleLastReceived) {
  SimulatedRack rack(sim::RackBuilder().AnalogOutput(0));
  AnalogOutputModule module(rack.Bus(1), 0);
  module.Initialize();
  rack.Bus(1).SetAfterTransfer(RandomPause(300));
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        module.WriteRaw(0, static_cast<uint16_t>(100 * round + t));
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(module.CachedRaw(0), rack.rack->AnalogOutputCode(0, 0)) << "round " << round;
  }
}

}  // namespace
}  // namespace rackfs
