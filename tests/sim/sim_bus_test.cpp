/*
 * Tests how a simulated bus carries out a request: message by message, with Linux-style results, a
 * positive message count or a negative errno. Requests are built with the helper in messages.h and
 * sent through the rack's buses. Effects are then read back from the rack, from its module
 * registers, its transcript or its clock. Failures can also be injected, modules unplugged and bus
 * time charged.
 */
#include "sim/sim_bus.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "messages.h"
#include "sim/rack.h"

namespace rackfs::sim {
namespace {

using namespace std::chrono_literals;
using testing::Request;

class SimBusTest : public ::testing::Test {
 protected:
  int Send(int bus, Request& request) {
    return rack_->Bus(bus).Transfer(request.Messages(), request.Count());
  }

  // Declared before rack_ because members are initialised in this order and the rack is built with
  // this clock.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::unique_ptr<Rack> rack_ =
      RackBuilder().WithClock(clock_).DigitalOutput(0).DigitalOutput(1).DigitalInput(0).Build();
};

TEST_F(SimBusTest, MissingAcknowledgeEndsTheRequest) {
  // The module at 0x20 takes the first message; nobody answers 0x22, so the
  // request fails there and the third message never reaches 0x21.
  Request request;
  // 0x14 addresses the low latch byte, so the latches show which messages arrived: 0x000F at the
  // first module, nothing at the second.
  request.Write(0x20, {0x14, 0x0F}).Write(0x22, {0x14, 0xF0}).Write(0x21, {0x14, 0xAA});
  EXPECT_EQ(Send(3, request), -EREMOTEIO);
  EXPECT_EQ(rack_->DigitalOutputLatch(0), 0x000F);
  EXPECT_EQ(rack_->DigitalOutputLatch(1), 0x0000);
  const auto entries = rack_->Transcript();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Result, -EREMOTEIO);
  // The transcript keeps the whole request, including the message that was never reached.
  EXPECT_EQ(entries[0].Messages.size(), 3u);
}

TEST_F(SimBusTest, SuccessReturnsTheMessageCount) {
  Request request;
  request.Write(0x20, {0x12}).Read(0x20, 2);
  EXPECT_EQ(Send(3, request), 2);
}

// The first message is valid and would set the latch to 0x55. It must stay 0, which shows that the
// whole request is checked before anything is sent.
TEST_F(SimBusTest, MalformedRequestsAreRefusedBeforeAnyMessage) {
  const struct {
    uint16_t address;
    bool nullBuffer;
    int result;
  } cases[] = {{0x80, false, -EINVAL}, {0x20, true, -EFAULT}};
  for (const auto& c : cases) {
    Request request;
    request.Write(0x20, {0x14, 0x55}).Write(c.address, {0x14, 0x66});
    i2c_msg* messages = request.Messages();
    if (c.nullBuffer) messages[1].buf = nullptr;
    EXPECT_EQ(rack_->Bus(3).Transfer(messages, request.Count()), c.result);
    EXPECT_EQ(rack_->DigitalOutputLatch(0), 0x0000);
  }
  EXPECT_EQ(rack_->Bus(3).Transfer(nullptr, 0), -EINVAL);
}

// The count belongs to one address: the write to 0x21 succeeds and uses up none of the two
// failures. A failed request does not touch the module, so the latch stays 0 until the third write
// to 0x20.
TEST_F(SimBusTest, InjectedFailuresHitTheNextRequestsToTheAddressOnly) {
  rack_->FailNext(3, 0x20, 2, ETIMEDOUT);
  auto write = [&](uint16_t address) {
    Request request;
    request.Write(address, {0x14, 0x01});
    return Send(3, request);
  };
  EXPECT_EQ(write(0x21), 1);
  EXPECT_EQ(write(0x20), -ETIMEDOUT);
  EXPECT_EQ(write(0x20), -ETIMEDOUT);
  EXPECT_EQ(rack_->DigitalOutputLatch(0), 0x0000);
  EXPECT_EQ(write(0x20), 1);
  EXPECT_EQ(rack_->DigitalOutputLatch(0), 0x0001);
  // An injected error also replaces the missing acknowledge of an empty slot.
  rack_->FailNext(3, 0x27, 1, EIO);
  EXPECT_EQ(write(0x27), -EIO);
  EXPECT_EQ(write(0x27), -EREMOTEIO);
}

TEST_F(SimBusTest, UnpluggedModuleAnswersNothingAndComesBackFreshOrAsItWas) {
  const struct {
    SimBus::Replug mode;
    uint16_t latch;
    uint16_t direction;
  } cases[] = {{SimBus::Replug::Fresh, 0x0000, 0xFFFF},
               {SimBus::Replug::KeepRegisters, 0x1234, 0x0000}};
  // Both registers are set anew in each pass, because the first pass leaves the module at its
  // power-on values. All lines become outputs and the latch 0x1234, so neither register holds its
  // power-on value.
  for (const auto& c : cases) {
    Request setUp;
    setUp.Write(0x20, {0x00, 0x00, 0x00});
    ASSERT_EQ(Send(3, setUp), 1);
    Request drive;
    drive.Write(0x20, {0x12, 0x34, 0x12});
    ASSERT_EQ(Send(3, drive), 1);

    rack_->Unplug(ModuleKind::DigitalOutput, 0);
    EXPECT_FALSE(rack_->Bus(3).Answers(0x20));
    EXPECT_TRUE(rack_->Bus(3).Answers(0x21));
    Request read;
    read.Write(0x20, {0x12}).Read(0x20, 2);
    EXPECT_EQ(Send(3, read), -EREMOTEIO);

    rack_->Plug(ModuleKind::DigitalOutput, 0, c.mode);
    EXPECT_TRUE(rack_->Bus(3).Answers(0x20));
    EXPECT_EQ(rack_->DigitalOutputLatch(0), c.latch);
    EXPECT_EQ(rack_->DigitalOutputDirection(0), c.direction);
  }
}

// That is 1 + 4 * 9 + 1 = 38 bit times: 380 us at 100 kHz and 95 us at 400 kHz. A speed of 0 makes
// transfers free. The clock is manual, so the difference measured comes from the transfer alone.
TEST_F(SimBusTest, BusSpeedCostsNineBitTimesPerByteAndTheFraming) {
  // A three-byte write: start, address and 3 data bytes of 9 bits, stop.
  const struct {
    uint32_t hertz;
    std::chrono::nanoseconds expected;
  } cases[] = {{100'000, 380us}, {400'000, 95us}, {0, 0us}};
  for (const auto& c : cases) {
    rack_->SetBusSpeed(c.hertz);
    const auto before = clock_->Now();
    Request request;
    request.Write(0x20, {0x12, 0x00, 0x00});
    ASSERT_EQ(Send(3, request), 1);
    EXPECT_EQ(clock_->Now() - before, c.expected) << c.hertz;
  }
}

// Address 0x20 is in use on buses 2 and 3 but not on bus 1. An address beyond 7 bits simply goes
// unanswered, while a bus number beyond 3 throws.
TEST_F(SimBusTest, EachBusHasItsOwnAddresses) {
  EXPECT_TRUE(rack_->Bus(2).Answers(0x20));
  EXPECT_FALSE(rack_->Bus(2).Answers(0x21));
  EXPECT_FALSE(rack_->Bus(1).Answers(0x20));
  EXPECT_FALSE(rack_->Bus(3).Answers(0x200));
  EXPECT_THROW(rack_->Bus(4), std::out_of_range);
}

}  // namespace
}  // namespace rackfs::sim
