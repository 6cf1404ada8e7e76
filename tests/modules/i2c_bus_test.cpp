/*
 * Checks how I2cBus turns its calls into kernel requests and failed requests into errors.
 * RecordingBus and ErrnoByAddressBus override Transfer, the single step that hands a request over,
 * so messages and results can be tested without hardware. The kShapes table feeds two
 * parameterised tests, one for the records sent and one for the failure text. Other tests use real
 * descriptors that are no adapters, and threads that must each see their own error number.
 */
#include "modules/i2c_bus.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <unistd.h>

#include <barrier>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "emulation.h"
#include "modules/errors.h"

namespace rackfs {
namespace {

// A copy of one i2c_msg, taken during the call because the message and its buffer belong to the
// caller and need not outlive it.
struct SeenMessage {
  uint16_t addr;
  uint16_t flags;
  uint16_t len;
  bool nullBuffer;
  std::vector<uint8_t> bytes;  // write messages only
};

// Records each request exactly as the kernel would receive it, fills read
// messages with 0xA0, 0xA1, ... and answers with a chosen result.
class RecordingBus : public I2cBus {
 public:
  // Any other value is returned as it stands; a failure is a negative errno such as -EREMOTEIO.
  int result = 0;  // 0: succeed with the message count
  std::vector<uint32_t> nmsgs;
  std::vector<SeenMessage> messages;

 protected:
  int Transfer(i2c_rdwr_ioctl_data& request) override {
    nmsgs.push_back(request.nmsgs);
    for (uint32_t i = 0; i < request.nmsgs; ++i) {
      const i2c_msg& m = request.msgs[i];
      SeenMessage seen{m.addr, m.flags, m.len, m.buf == nullptr, {}};
      // A read message's buffer holds nothing meant for the device, so its contents are left out
      // of the record.
      if ((m.flags & I2C_M_RD) == 0 && m.buf != nullptr) seen.bytes.assign(m.buf, m.buf + m.len);
      if ((m.flags & I2C_M_RD) != 0) {
        // For an empty read the loop body never runs, so the null buffer is not touched.
        for (uint16_t b = 0; b < m.len; ++b) m.buf[b] = static_cast<uint8_t>(0xA0 + b);
      }
      messages.push_back(seen);
    }
    return result != 0 ? result : static_cast<int>(request.nmsgs);
  }
};

struct ShapeCase {
  const char* name;
  // Takes the bus as a parameter, so the same case can run once on a bus that succeeds and once on
  // one that fails.
  std::function<void(I2cBus&)> transfer;
  uint32_t nmsgs;
  std::vector<SeenMessage> messages;
  // Left empty where there is nothing to compare; the test then skips the check of g_buffer.
  std::vector<uint8_t> readBack;  // what the caller's buffer holds afterwards
  const char* failure;            // the message when the request fails with EREMOTEIO
};

// Shared by the reading cases, whose lambdas capture nothing, and by the test that inspects the
// result. A case has to size it before reading, or it would work on what an earlier case left
// behind.
std::vector<uint8_t> g_buffer;

// A write or a plain read is one message, a register read is two, and a preamble adds one in
// front. The length of a write counts its register byte, so two data bytes give 3.
const ShapeCase kShapes[] = {
    {"WriteWithData",
     [](I2cBus& b) {
       b.Write(0x20, 0x12, std::vector<uint8_t>{0x01, 0x80});
     },
     1,
     {{0x20, 0, 3, false, {0x12, 0x01, 0x80}}},
     {},
     "I2C ioctl write addr=0x20 reg=0x12 len=3 failed (errno 121): Remote I/O error"},
    {"WriteRegisterOnly",
     [](I2cBus& b) { b.Write(0x5, 0xAB, {}); },
     1,
     {{0x05, 0, 1, false, {0xAB}}},
     {},
     "I2C ioctl write addr=0x05 reg=0xAB len=1 failed (errno 121): Remote I/O error"},
    {"PlainRead",
     [](I2cBus& b) {
       g_buffer.assign(2, 0);
       b.Read(0x21, g_buffer);
     },
     1,
     {{0x21, I2C_M_RD, 2, false, {}}},
     {0xA0, 0xA1},
     "I2C ioctl read addr=0x21 len=2 failed (errno 121): Remote I/O error"},
    {"PlainReadEmpty",
     [](I2cBus& b) {
       // Clearing may leave the vector's storage in place and its data pointer non-null. The
       // expected record still demands a null buffer for a read of length zero.
       g_buffer.clear();
       b.Read(0x20, g_buffer);
     },
     1,
     {{0x20, I2C_M_RD, 0, true, {}}},
     {},
     "I2C ioctl read addr=0x20 len=0 failed (errno 121): Remote I/O error"},
    {"RegisterRead",
     [](I2cBus& b) {
       g_buffer.assign(2, 0);
       b.WriteRead(0x48, 0x00, g_buffer);
     },
     2,
     {{0x48, 0, 1, false, {0x00}}, {0x48, I2C_M_RD, 2, false, {}}},
     {0xA0, 0xA1},
     "I2C ioctl write-read addr=0x48 reg=0x00 readlen=2 failed (errno 121): Remote I/O error"},
    {"RegisterReadEmpty",
     [](I2cBus& b) {
       g_buffer.clear();
       b.WriteRead(0x5F, 0x1C, g_buffer);
     },
     2,
     {{0x5F, 0, 1, false, {0x1C}}, {0x5F, I2C_M_RD, 0, true, {}}},
     {},
     "I2C ioctl write-read addr=0x5F reg=0x1C readlen=0 failed (errno 121): Remote I/O error"},
    // A preamble shares the request; the failure names the operation after it.
    {"WriteAfterPreamble",
     [](I2cBus& b) {
       static constexpr uint8_t kAllOutputs[] = {0x00, 0x00};
       b.Write(0x23, I2cBus::Preamble{0x00, kAllOutputs}, 0x12, std::vector<uint8_t>{0x01, 0x80});
     },
     2,
     {{0x23, 0, 3, false, {0x00, 0x00, 0x00}}, {0x23, 0, 3, false, {0x12, 0x01, 0x80}}},
     {},
     "I2C ioctl write addr=0x23 reg=0x12 len=3 failed (errno 121): Remote I/O error"},
    {"RegisterReadAfterPreamble",
     [](I2cBus& b) {
       // Three messages result: register 0x01 with its one data byte, length 2, then the bare
       // register 0x12, length 1, then the read.
       static constexpr uint8_t kRange[] = {0x11};
       g_buffer.assign(2, 0);
       b.WriteRead(0x58, I2cBus::Preamble{0x01, kRange}, 0x12, g_buffer);
     },
     3,
     {{0x58, 0, 2, false, {0x01, 0x11}},
      {0x58, 0, 1, false, {0x12}},
      {0x58, I2C_M_RD, 2, false, {}}},
     {0xA0, 0xA1},
     "I2C ioctl write-read addr=0x58 reg=0x12 readlen=2 failed (errno 121): Remote I/O error"},
};

class TransferShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(TransferShapeTest, SendsTheKernelRecordsOfItsShape) {
  const ShapeCase& c = GetParam();
  RecordingBus bus;
  c.transfer(bus);
  // The braces make a vector of one element, so this checks both that Transfer ran exactly once
  // and how many messages it got.
  ASSERT_EQ(bus.nmsgs, std::vector<uint32_t>{c.nmsgs});
  // Has to stop the test on a mismatch, since the loop indexes both vectors by the expected size.
  ASSERT_EQ(bus.messages.size(), c.messages.size());
  for (size_t i = 0; i < c.messages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bus.messages[i].addr, c.messages[i].addr);
    EXPECT_EQ(bus.messages[i].flags, c.messages[i].flags);
    EXPECT_EQ(bus.messages[i].len, c.messages[i].len);
    EXPECT_EQ(bus.messages[i].nullBuffer, c.messages[i].nullBuffer);
    EXPECT_EQ(bus.messages[i].bytes, c.messages[i].bytes);
  }
  if (!c.readBack.empty()) {
    EXPECT_EQ(g_buffer, c.readBack);
  }
}

TEST_P(TransferShapeTest, FailureDescribesTheTransfer) {
  const ShapeCase& c = GetParam();
  RecordingBus bus;
  bus.result = -EREMOTEIO;
  try {
    c.transfer(bus);
    FAIL() << "no error raised";
  } catch (const I2cError& e) {
    EXPECT_STREQ(e.what(), c.failure);
  }
  // The bus got the errno as a negative result, but LastError holds it as a positive number.
  EXPECT_EQ(LastError(), EREMOTEIO);
}

// The names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Shapes, TransferShapeTest, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(I2cBusTest, BusWithoutDescriptorRaisesTheStateError) {
  I2cBus bus;
  // Asking for a descriptor that was never set throws instead of returning an invalid number.
  EXPECT_THROW(bus.FileDescriptor(), I2cStateError);
  const uint8_t data[1] = {0};
  try {
    bus.Write(0x20, 0, data);
    FAIL() << "no error raised";
  } catch (const I2cStateError& e) {
    EXPECT_STREQ(e.what(), "I2C file descriptor is not set.");
  }
}

// A path that does not open, or opens but is no adapter, is refused with
// the system's text and no descriptor is kept.
TEST(I2cBusTest, CreateRefusesWhatIsNoBus) {
  RACKFS_SKIP_UNDER_EMULATION(testing_support::kMakesI2cIoctls);
  // The process id keeps test runs that go on at the same time from using each other's file.
  const std::string file = ::testing::TempDir() + "rackfs-bus-file-" + std::to_string(::getpid());
  std::FILE* created = std::fopen(file.c_str(), "w");
  ASSERT_NE(created, nullptr);
  std::fclose(created);
  // Two ways to be refused: the first two paths fail in open, the root directory because it cannot
  // be opened for writing, while the last two open and then fail the adapter check.
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {"/nonexistent", "open /nonexistent failed: No such file or directory"},
      {"/", "open / failed: Is a directory"},
      {"/dev/null", "I2C bus /dev/null is not an I2C adapter: Inappropriate ioctl for device"},
      {file, "I2C bus " + file + " is not an I2C adapter: Inappropriate ioctl for device"},
  };
  for (const auto& c : cases) {
    try {
      I2cBus::Create(c.path);
      ADD_FAILURE() << "no error raised for " << c.path;
    } catch (const I2cError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  std::remove(file.c_str());
}

// /dev/null opens read-write but is no i2c-dev device: every request is
// refused by the kernel, which exercises the real ioctl path end to end.
TEST(I2cBusTest, RealDeviceThatIsNoAdapterRefusesEveryShape) {
  RACKFS_SKIP_UNDER_EMULATION(testing_support::kMakesI2cIoctls);
  // The constructor takes a descriptor without the adapter check that Create makes, which is what
  // lets /dev/null get as far as a transfer.
  auto bus = std::make_unique<I2cBus>(UniqueFd(::open("/dev/null", O_RDWR | O_CLOEXEC)));
  ASSERT_GE(bus->FileDescriptor(), 0);
  uint8_t two[2] = {};
  const uint8_t data[2] = {0x00, 0x00};
  const struct {
    std::function<void()> transfer;
    const char* message;
  } cases[] = {
      {[&] { bus->Write(0x20, 0x00, data); },
       "I2C ioctl write addr=0x20 reg=0x00 len=3 failed (errno 25): Inappropriate ioctl for "
       "device"},
      {[&] { bus->Read(0x20, two); },
       "I2C ioctl read addr=0x20 len=2 failed (errno 25): Inappropriate ioctl for device"},
      {[&] { bus->WriteRead(0x48, 0x00, two); },
       "I2C ioctl write-read addr=0x48 reg=0x00 readlen=2 failed (errno 25): Inappropriate ioctl "
       "for device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.transfer();
      ADD_FAILURE() << "no error raised";
    } catch (const I2cError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // ENOTTY is the 25 in the messages, the kernel's answer when a device does not know an ioctl.
    EXPECT_EQ(LastError(), ENOTTY);
  }
}

TEST(I2cBusTest, LastErrorIsPerThread) {
  // Two meetings fix the order: 5 is stored before the first, 7 between the two, and LastError is
  // read after the second. A value shared by the threads would therefore read 7.
  std::barrier sync(2);
  int seenByFirst = 0;
  std::thread first([&] {
    SetLastError(5);
    sync.arrive_and_wait();  // the other thread stores its own value
    sync.arrive_and_wait();
    seenByFirst = LastError();
  });
  std::thread second([&] {
    sync.arrive_and_wait();
    SetLastError(7);
    sync.arrive_and_wait();
  });
  first.join();
  second.join();
  EXPECT_EQ(seenByFirst, 5);
}

// Two requests that fail at the same moment each report their own errno.
class ErrnoByAddressBus : public I2cBus {
 public:
  // Counts two arrivals, so a transfer on this bus blocks until a second thread makes one as well.
  std::barrier<> both{2};

 protected:
  int Transfer(i2c_rdwr_ioctl_data& request) override {
    // Holds both requests inside Transfer until the other has arrived, so neither failure is over
    // before the other begins.
    both.arrive_and_wait();
    return request.msgs[0].addr == 0x20 ? -EREMOTEIO : -ETIMEDOUT;
  }
};

TEST(I2cBusTest, SimultaneousFailuresReportTheirOwnErrno) {
  ErrnoByAddressBus bus;
  std::string messages[2];
  // Each thread writes to its own slot, so no lock is needed. If no error is raised the slot stays
  // empty and the comparison below fails.
  auto fail = [&](int slot, uint16_t address) {
    const uint8_t data[1] = {0};
    try {
      bus.Write(address, 0, data);
    } catch (const I2cError& e) {
      messages[slot] = e.what();
    }
  };
  std::thread a(fail, 0, 0x20);
  std::thread b(fail, 1, 0x21);
  a.join();
  b.join();
  EXPECT_EQ(messages[0], "I2C ioctl write addr=0x20 reg=0x00 len=2 failed (errno 121): " +
                             std::string(std::strerror(EREMOTEIO)));
  EXPECT_EQ(messages[1], "I2C ioctl write addr=0x21 reg=0x00 len=2 failed (errno 110): " +
                             std::string(std::strerror(ETIMEDOUT)));
}

}  // namespace
}  // namespace rackfs

namespace rackfs {
namespace {

// The length field is 16 bits: a register byte plus 65535 data bytes cannot
// be described, and must not go out truncated.
TEST(I2cBusTest, WriteTooLongForTheLengthFieldIsRefusedBeforeSending) {
  // One register byte plus 65535 data bytes is 65536, which would wrap to 0 in sixteen bits. One
  // data byte fewer gives 65535, the largest length that fits.
  RecordingBus bus;
  const std::vector<uint8_t> data(65535, 0x55);
  EXPECT_THROW(bus.Write(0x20, 0, data), ArgumentError);
  // Transfer was never reached, so the refusal comes before anything is sent.
  EXPECT_TRUE(bus.nmsgs.empty());
  const std::vector<uint8_t> fits(65534, 0x55);
  bus.Write(0x20, 0, fits);
  ASSERT_EQ(bus.messages.size(), 1u);
  EXPECT_EQ(bus.messages[0].len, 65535);
}

}  // namespace
}  // namespace rackfs
