#include "sim/rack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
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
// checks that every shared state is locked. Each read sees a whole word the
// test set, in the order it set them, and what the rack holds after the race
// is what it was told last: levels survive the module's replugging.
TEST(RackTest, ControlCallsRaceTransfersSafely) {
  auto rack = RackBuilder().DigitalInput(0).DigitalOutput(0).AnalogInput(0).Build();
  rack->KeepTranscript(false);
  constexpr int kRounds = 2000;
  // The first word of the sequence before any read: a traffic thread that
  // runs ahead of the setter reads it, not the module's power-on levels.
  rack->SetDigitalInputLevels(0, 0);
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::atomic<int> unordered{0};
  std::thread traffic([&] {
    int previous = -1;
    while (!stop.load()) {
      testing::Request read;
      read.Read(0x20, 2);
      if (rack->Bus(2).Transfer(read.Messages(), read.Count()) == 1) {
        ++answered;
        const int word = read.Bytes(0)[0] | read.Bytes(0)[1] << 8;
        if (word < previous || word >= kRounds) ++unordered;
        previous = word;
      }
      testing::Request write;
      write.Write(0x20, {0x12, 0x01, 0x02});
      rack->Bus(3).Transfer(write.Messages(), write.Count());
      testing::Request convert;
      convert.Write(0x48, {0x00}).Read(0x48, 2);
      rack->Bus(1).Transfer(convert.Messages(), convert.Count());
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    rack->SetDigitalInputLevels(0, static_cast<uint16_t>(i));
    rack->SetAnalogInputVolts(0, i % 4, i * 0.001);
    rack->DigitalOutputLatch(0);
    if (i % 100 == 0) {
      rack->Unplug(ModuleKind::DigitalInput, 0);
      rack->Plug(ModuleKind::DigitalInput, 0);
    }
  }
  // Let the traffic have its turn even on a slow machine.
  while (answered.load() == 0) std::this_thread::yield();
  stop = true;
  traffic.join();
  EXPECT_EQ(unordered.load(), 0) << "of " << answered.load() << " reads";

  rack->Unplug(ModuleKind::DigitalInput, 0);
  rack->Plug(ModuleKind::DigitalInput, 0);
  testing::Request read;
  read.Read(0x20, 2);
  ASSERT_EQ(rack->Bus(2).Transfer(read.Messages(), read.Count()), 1);
  EXPECT_EQ(read.Bytes(0), (std::vector<uint8_t>{(kRounds - 1) & 0xFF, (kRounds - 1) >> 8}));
  EXPECT_EQ(rack->DigitalOutputLatch(0), 0x0201);
}

}  // namespace
}  // namespace rackfs::sim

namespace rackfs::sim {
namespace {

// The line's level on the wire (bit 3 of the first byte) at a moment of a
// manual clock: 0 while the pattern holds it active.
struct PatternSample {
  int milliseconds;  // since the pulse command
  int wire;          // the line as a read reports it
};

class PulsePatternTest : public ::testing::Test {
 protected:
  int WireAt(int milliseconds) {
    const auto target = std::chrono::milliseconds(milliseconds);
    clock_->Advance(target - (clock_->Now() - start_));
    testing::Request read;
    read.Read(0x21, 2);
    EXPECT_EQ(rack_->Bus(2).Transfer(read.Messages(), read.Count()), 1);
    return (read.Bytes(0)[0] >> 3) & 1;
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::unique_ptr<Rack> rack_ = RackBuilder().DigitalInput(1).WithClock(clock_).Build();
  SimClock::Duration start_ = clock_->Now();
};

TEST_F(PulsePatternTest, PressesReleasesAndBouncesFallAtTheirExactTimes) {
  using std::chrono::milliseconds;
  // Two presses of 20 ms, 30 ms apart, each edge bouncing for 5 ms in 1 ms
  // steps.
  rack_->PulseDigitalInput(1, 3,
                           {.On = milliseconds(20),
                            .Off = milliseconds(30),
                            .Count = 2,
                            .Bounce = milliseconds(5),
                            .BounceStep = milliseconds(1)});
  const PatternSample samples[] = {
      {0, 0},                                         // pressed at once
      {1, 1},                                         // bounced back
      {2, 0},   {3, 1},  {4, 0},  {5, 0},             // settled
      {19, 0},  {20, 1},                              // released
      {21, 0},                                        // bounced back to the press
      {25, 1},  {49, 1}, {50, 0},                     // the second press
      {51, 1},  {69, 0}, {70, 1}, {99, 1}, {100, 1},  // over: the line is the rack's own again
      {150, 1},
  };
  for (const PatternSample& sample : samples) {
    EXPECT_EQ(WireAt(sample.milliseconds), sample.wire) << "at " << sample.milliseconds << " ms";
  }
}

TEST_F(PulsePatternTest, AnotherLineAndTheOutsideLevelsStayAsSet) {
  using std::chrono::milliseconds;
  rack_->SetDigitalInputLevels(1, 0xFFFE);  // line 0 held low from outside
  rack_->PulseDigitalInput(1, 3, {.On = milliseconds(10), .Off = milliseconds(10), .Count = 1});
  testing::Request read;
  read.Read(0x21, 2);
  ASSERT_EQ(rack_->Bus(2).Transfer(read.Messages(), read.Count()), 1);
  EXPECT_EQ(read.Bytes(0)[0], 0xF6);
  EXPECT_EQ(read.Bytes(0)[1], 0xFF);
  // A pattern of no presses ends the running one.
  rack_->PulseDigitalInput(1, 3, {});
  EXPECT_EQ(WireAt(1), 1);
}

TEST_F(PulsePatternTest, RefusesWhatNoContactDoes) {
  using std::chrono::milliseconds;
  EXPECT_THROW(
      rack_->PulseDigitalInput(1, 16, {.On = milliseconds(1), .Off = milliseconds(1), .Count = 1}),
      std::invalid_argument);
  EXPECT_THROW(
      rack_->PulseDigitalInput(
          1, 0,
          {.On = milliseconds(5), .Off = milliseconds(9), .Count = 1, .Bounce = milliseconds(5)}),
      std::invalid_argument);
  EXPECT_THROW(
      rack_->PulseDigitalInput(0, 0, {.On = milliseconds(5), .Off = milliseconds(9), .Count = 1}),
      std::invalid_argument);
}

}  // namespace
}  // namespace rackfs::sim
