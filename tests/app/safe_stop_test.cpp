// The safe stop, called as the stop paths call it, over modules on the
// simulated rack.
#include "app/safe_stop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "modules/discovery.h"
#include "sim/rack.h"
#include "simulated_i2c_bus.h"
#include "text_files.h"

namespace rackfs {
namespace {

using Wire = std::vector<std::string>;

// Two digital outputs and an analog one, discovered as start-up does. The
// safe stop is process-wide: each test disarms it before its modules go.
class SafeStopTest : public ::testing::Test {
 protected:
  SafeStopTest()
      : rack_(sim::RackBuilder().DigitalOutput(0).DigitalOutput(1).AnalogOutput(0).Build()) {
    ::testing::internal::CaptureStdout();
    InitializeModules(modules_, std::make_unique<testing::SimulatedI2cBus>(rack_->Bus(1)),
                      std::make_unique<testing::SimulatedI2cBus>(rack_->Bus(2)),
                      std::make_unique<testing::SimulatedI2cBus>(rack_->Bus(3)), false);
    ::testing::internal::GetCapturedStdout();
    safe_.SetWord(ModuleKind::DigitalOutput, 1, 0x0003);
    rack_->ClearTranscript();
  }
  ~SafeStopTest() override { DisarmSafeStop(); }

  Wire TakeWire() {
    Wire wire;
    for (const sim::TranscriptEntry& entry : rack_->Transcript()) {
      const std::string line = sim::FormatTranscriptEntry(entry);
      wire.push_back(line.substr(line.find(' ') + 1));
    }
    rack_->ClearTranscript();
    return testing_support::ByBus(wire);
  }
  struct Said {
    std::string out;
    std::string err;
  };
  Said Stop() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    SetOutputsSafeOnStop();
    Said said;
    said.out = ::testing::internal::GetCapturedStdout();
    said.err = ::testing::internal::GetCapturedStderr();
    return said;
  }

  std::unique_ptr<sim::Rack> rack_;
  ModuleTables modules_;
  SafeState safe_;
};

const Wire kAllSet = {"bus=1 W58[01 11] W58[02 00 00] W58[04 00 00] ok",
                      "bus=3 W20[00 00 00] W20[12 00 00] ok",
                      "bus=3 W21[00 00 00] W21[12 03 00] ok"};

TEST_F(SafeStopTest, UnarmedItLeavesTheOutputs) {
  const Said said = Stop();
  EXPECT_EQ(said.out, "");
  EXPECT_EQ(said.err, "");
  EXPECT_EQ(TakeWire(), Wire{});
  EXPECT_TRUE(SafeStopSucceeded());

  // Disarmed, likewise.
  ArmSafeStop(modules_, safe_, [] {});
  DisarmSafeStop();
  EXPECT_EQ(Stop().out, "");
  EXPECT_EQ(TakeWire(), Wire{});
}

// The writes end first; then every module is set once, however many stop
// paths call.
TEST_F(SafeStopTest, EndsTheWritesThenSetsEveryOutputOnce) {
  int ended = 0;
  size_t wireAtEnd = 1;
  ArmSafeStop(modules_, safe_, [&] {
    ++ended;
    wireAtEnd = rack_->Transcript().size();
  });
  const Said said = Stop();
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(wireAtEnd, 0u);
  EXPECT_EQ(said.out, "Outputs set to their safe state.\n");
  EXPECT_EQ(said.err, "");
  EXPECT_EQ(TakeWire(), kAllSet);
  EXPECT_TRUE(SafeStopSucceeded());

  EXPECT_EQ(Stop().out, "");
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(TakeWire(), Wire{});
}

// Stop paths on several threads at once: one sets, the others return once
// it is done.
TEST_F(SafeStopTest, ConcurrentStopPathsSetTheOutputsOnce) {
  std::atomic<int> ended{0};
  ArmSafeStop(modules_, safe_, [&] { ++ended; });
  ::testing::internal::CaptureStdout();
  std::latch start(4);
  std::vector<std::jthread> paths;
  for (int i = 0; i < 4; ++i) {
    paths.emplace_back([&] {
      start.arrive_and_wait();
      SetOutputsSafeOnStop();
      // Returned: the outputs are set, whoever set them.
      EXPECT_EQ(rack_->DigitalOutputLatch(1), 0x0003);
    });
  }
  paths.clear();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Outputs set to their safe state.\n");
  EXPECT_EQ(ended.load(), 1);
  EXPECT_EQ(TakeWire(), kAllSet);
}

// A module that fails is tried again; one that never answers is named, the
// others are set all the same, and the stop is not a success.
TEST_F(SafeStopTest, AFailingModuleIsTriedAgainThenNamed) {
  ArmSafeStop(modules_, safe_, [] {});
  rack_->FailNext(3, 0x21, 2, EIO);
  Said said = Stop();
  EXPECT_EQ(said.out, "Outputs set to their safe state.\n");
  EXPECT_EQ(said.err, "");
  EXPECT_EQ(rack_->DigitalOutputLatch(1), 0x0003);
  EXPECT_TRUE(SafeStopSucceeded());

  ArmSafeStop(modules_, safe_, [] { throw std::runtime_error("queues gone"); });
  rack_->Unplug(sim::ModuleKind::DigitalOutput, 0);
  rack_->ClearTranscript();
  said = Stop();
  EXPECT_EQ(said.out, "");
  EXPECT_EQ(said.err.rfind("Could not end the writes before the safe state: queues gone\n"
                           "Could not set digital-output 0 to its safe state on stopping: I2C ",
                           0),
            0u)
      << said.err;
  EXPECT_FALSE(SafeStopSucceeded());
  const Wire wire = TakeWire();
  // Tried again and again for a bounded time; the others once.
  const auto tries =
      std::count(wire.begin(), wire.end(), "bus=3 W20[00 00 00] W20[12 00 00] errno=121");
  EXPECT_GT(tries, 2);
  EXPECT_EQ(std::count(wire.begin(), wire.end(), kAllSet[0]), 1);
  EXPECT_EQ(std::count(wire.begin(), wire.end(), kAllSet[2]), 1);
}

}  // namespace
}  // namespace rackfs
