/*
 * Tests the rack as a whole: where modules land on the buses, which control calls it refuses, and
 * whether control calls and transfers can run at the same time. Racks come from RackBuilder, and
 * are then used both through their buses and through the control calls that stand in for a hand on
 * the hardware.
 */
#include "sim/rack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "messages.h"

namespace rackfs::sim {
namespace {

// The kind decides the bus and the base address, and the index is added to the base: digital
// output 3 is 0x23 on bus 3, digital input 3 is 0x23 on bus 2, and analog output 7 is 0x5F on bus
// 1.
TEST(RackTest, BuilderPlacesModulesAtTheirKindsAddresses) {
  auto rack = RackBuilder()
                  .DigitalOutput(3)
                  .DigitalInput(3, 0x1234)
                  .AnalogOutput(7)
                  .AnalogInput(0, {32767, 0, 1, 65535})
                  .Build();
  EXPECT_TRUE(rack->Bus(3).Answers(0x23));
  EXPECT_TRUE(rack->Bus(2).Answers(0x23));
  EXPECT_TRUE(rack->Bus(1).Answers(0x5F));
  EXPECT_TRUE(rack->Bus(1).Answers(0x48));
  EXPECT_FALSE(rack->Bus(1).Answers(0x49));
  EXPECT_TRUE(rack->HasModule(ModuleKind::AnalogInput, 0));
  EXPECT_FALSE(rack->HasModule(ModuleKind::AnalogInput, 1));
  EXPECT_EQ(rack->AnalogInputConfiguration(0), 0x8583);
  EXPECT_EQ(rack->AnalogOutputRange(7), 0x00);
}

TEST(RackTest, ControlCallsOnAnEmptyPositionAreRefused) {
  auto rack = RackBuilder().DigitalOutput(0).Build();
  // The rack holds digital output 0 only. The calls name other kinds, the empty index 1, and the
  // indexes 8 and -1 outside the rack.
  const std::function<void()> calls[] = {
      [&] { rack->SetDigitalInputLevels(0, 0); },
      [&] { rack->SetAnalogInputCode(0, 0, 1); },
      [&] { rack->Unplug(ModuleKind::AnalogOutput, 0); },
      [&] { rack->Plug(ModuleKind::DigitalInput, 0); },
      [&] { rack->DigitalOutputLatch(1); },
      [&] { rack->DigitalOutputLatch(8); },
      [&] { rack->AnalogOutputCode(0, 0); },
      [&] { rack->AddModule(ModuleKind::DigitalOutput, -1); },
  };
  for (const auto& call : calls) EXPECT_THROW(call(), std::invalid_argument);
}

TEST(RackTest, ModuleAddedAtRunTimeAnswers) {
  auto rack = RackBuilder().Build();
  EXPECT_FALSE(rack->Bus(3).Answers(0x25));
  rack->AddModule(ModuleKind::DigitalOutput, 5);
  EXPECT_TRUE(rack->Bus(3).Answers(0x25));
}

// Control calls from other threads while requests run; the sanitizer build
// checks that every shared state is locked.
TEST(RackTest, ControlCallsRaceTransfersSafely) {
  auto rack = RackBuilder().DigitalInput(0).DigitalOutput(0).AnalogInput(0).Build();
  // The traffic loop runs for an unknown number of rounds, and a transcript would grow with it.
  rack->KeepTranscript(false);
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::thread traffic([&] {
    while (!stop.load()) {
      testing::Request read;
      read.Read(0x20, 2);
      // The module is unplugged now and then, so a failed read is expected here and only successes
      // are counted.
      if (rack->Bus(2).Transfer(read.Messages(), read.Count()) == 1) ++answered;
      testing::Request write;
      write.Write(0x20, {0x12, 0x01, 0x02});
      rack->Bus(3).Transfer(write.Messages(), write.Count());
      testing::Request convert;
      convert.Write(0x48, {0x00}).Read(0x48, 2);
      rack->Bus(1).Transfer(convert.Messages(), convert.Count());
    }
  });
  for (int i = 0; i < 2000; ++i) {
    rack->SetDigitalInputLevels(0, static_cast<uint16_t>(i));
    rack->SetAnalogInputVolts(0, i % 4, i * 0.001);
    rack->DigitalOutputLatch(0);
    // Unplug and Plug stay paired within one pass, so the module is present when the loop ends.
    // Otherwise the wait below for an answered read might never finish.
    if (i % 100 == 0) {
      rack->Unplug(ModuleKind::DigitalInput, 0);
      rack->Plug(ModuleKind::DigitalInput, 0);
    }
  }
  // Let the traffic have its turn even on a slow machine.
  while (answered.load() == 0) std::this_thread::yield();
  // Must come before the join, since the thread only leaves its loop on this flag.
  stop = true;
  traffic.join();
}

}  // namespace
}  // namespace rackfs::sim
