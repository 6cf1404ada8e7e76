/*
 * Drives the filesystem's Write call against a simulated rack and checks the returned count or
 * negative errno, the I2C traffic, the text on stderr and the modification time that Getattr
 * reports. A fixture builds the rack and the state over it, gives digital output 0 a known value
 * and empties the transcript, so a test sees just its own requests. The table tests run their rows
 * in order on one rack, so what one row writes is the starting point of the next. The last test
 * sends channel writes from sixteen threads at once.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "fs/attribute_handlers.h"
#include "fs/file_operations.h"
#include "fuse/timespec.h"
#include "path_handlers.h"
#include "rack_fixture.h"
#include "timespec_compare.h"

namespace rackfs {
namespace {

using namespace std::string_literals;
using testing::Binary32;
using testing::RackState;
using testing::StderrCapture;
using Wire = std::vector<std::string>;

// Marks a file not yet written: the fixture makes it the start time, and Getattr reports it until
// a write to that file succeeds. At 1000 seconds after the epoch it can't be mistaken for a time
// taken during the test.
constexpr timespec kStart{1000, 0};

class WriteTest : public ::testing::Test {
 protected:
  // Digital output 3 serves the failure cases, and the two input modules serve the refusals with
  // EACCES.
  WriteTest()
      : rig_(sim::RackBuilder()
                 .DigitalOutput(0)
                 .DigitalOutput(3)
                 .DigitalInput(0)
                 .AnalogOutput(0)
                 .AnalogInput(0)
                 .Build()) {
    state().StartTime = kStart;
    // Sets the two end bits, so a swapped byte order shows: 0x8001 travels as 01 80, low byte
    // first.
    state().Modules.Find<DigitalOutputModule>(ModuleKind::DigitalOutput, 0)->WriteState(0x8001);
    // Throws away the requests of the write above; otherwise the first comparison of a test would
    // find them in front of its own.
    rig_.TakeWire();
  }

  RackFilesystem& state() { return rig_.State(); }

  // Takes the size from the string, so zero bytes inside a binary value count. A literal that
  // holds them needs the s suffix, or std::string would stop at the first one.
  int WriteBytes(const char* path, const std::string& bytes, off_t offset = 0) {
    return Write(state(), path, bytes.data(), bytes.size(), offset);
  }

  // Uses EXPECT because gtest's fatal ASSERT works only in functions that return void.
  timespec FileTime(const char* path) {
    struct stat st {};
    EXPECT_EQ(Getattr(state(), path, &st), 0) << path;
    return st.st_mtim;
  }

  // Built anew for each test, since gtest makes a fresh fixture every time, so latches, caches and
  // file times don't carry over.
  RackState rig_;
};

// The digital rows form a chain. The second leaves 0x8021, state.bin puts back 0x8001, channel 5
// makes it 0x8021, channel 15 off gives 0x0021 and on again 0x8021, and channel 0 off ends at
// 0x8020, the latch checked last. A channel row reads back what the row before it wrote, so moving
// or adding a row means adjusting the next.
TEST_F(WriteTest, AcceptedWritesDriveTheModuleAndConsumeEverything) {
  struct Case {
    const char* path;
    // A channel's state.bin takes the byte's value, not a digit: the character 0 is 0x30, which is
    // nonzero and switches channel 15 on.
    std::string bytes;
    // One string per request. Analog codes have 12 bits and travel shifted left by four, low byte
    // first: 2048 is 0x800, becomes 0x8000 and goes out as 00 80. Volts scale 10 V to 4095 and
    // round to a whole code: 5 V gives 2047.5, so 2048, and 2.5 V gives 1023.75, so 1024, sent as
    // 00 40.
    Wire wire;
  } cases[] = {
      {"/digital-output/0/state.txt",
       "0000000000000001\n",
       {"bus=3 W20[00 00 00] W20[12 01 00] ok"}},
      {"/digital-output/0/state.txt",
       " 1000000000100001 ",
       {"bus=3 W20[00 00 00] W20[12 21 80] ok"}},
      {"/digital-output/0/state.bin", "\x01\x80", {"bus=3 W20[00 00 00] W20[12 01 80] ok"}},
      // Every request starts with the module's set-up. A channel write
      // changes its bit and keeps the fifteen others as read.
      {"/digital-output/0/channel/5/state.txt",
       "1\n",
       {"bus=3 W20[00 00 00] W20[12] R20[01 80] ok", "bus=3 W20[00 00 00] W20[12 21 80] ok"}},
      {"/digital-output/0/channel/15/state.txt",
       "0\r\n",
       {"bus=3 W20[00 00 00] W20[12] R20[21 80] ok", "bus=3 W20[00 00 00] W20[12 21 00] ok"}},
      {"/digital-output/0/channel/15/state.bin",
       "0",
       {"bus=3 W20[00 00 00] W20[12] R20[21 00] ok", "bus=3 W20[00 00 00] W20[12 21 80] ok"}},
      {"/digital-output/0/channel/0/state.bin",
       "\x00"s,
       {"bus=3 W20[00 00 00] W20[12] R20[21 80] ok", "bus=3 W20[00 00 00] W20[12 20 80] ok"}},
      {"/analog-output/0/channel/0/raw.txt", "2048\n", {"bus=1 W58[01 11] W58[02 00 80] ok"}},
      {"/analog-output/0/channel/1/raw.txt", "+0012", {"bus=1 W58[01 11] W58[04 C0 00] ok"}},
      {"/analog-output/0/channel/1/raw.bin", "\xFF\x0F", {"bus=1 W58[01 11] W58[04 F0 FF] ok"}},
      {"/analog-output/0/channel/0/volts.txt", "5", {"bus=1 W58[01 11] W58[02 00 80] ok"}},
      {"/analog-output/0/channel/0/volts.txt", " 2.5e0\n", {"bus=1 W58[01 11] W58[02 00 40] ok"}},
      {"/analog-output/0/channel/0/volts.bin",
       Binary32(10.0f),
       {"bus=1 W58[01 11] W58[02 F0 FF] ok"}},
      {"/analog-output/0/channel/0/volts.bin",
       Binary32(-0.0f),
       {"bus=1 W58[01 11] W58[02 00 00] ok"}},
  };
  for (const Case& c : cases) {
    StderrCapture capture;
    // Success reports the full length, including blanks and line ends around the value: a digit
    // and its newline return 2.
    EXPECT_EQ(WriteBytes(c.path, c.bytes), static_cast<int>(c.bytes.size())) << c.path;
    EXPECT_EQ(rig_.TakeWire(), c.wire) << c.path;
    EXPECT_EQ(capture.Text(), "") << c.path;
  }
  EXPECT_EQ(rig_.Rack().DigitalOutputLatch(0), 0x8020);
  // Channel 0 was last given -0.0 V, which must come out as code 0 and not be refused as negative.
  EXPECT_EQ(rig_.Rack().AnalogOutputCode(0, 0), 0);
  EXPECT_EQ(rig_.Rack().AnalogOutputCode(0, 1), 4095);
}

// Refusal comes before the first bus request, so each row expects an empty wire and a silent
// stderr. EINVAL answers a bad offset, size or value, EACCES an input module, EISDIR a directory
// and ENOENT a path that names nothing.
TEST_F(WriteTest, RefusedWritesTouchNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* path;
    // Binary codes are little-endian, so the bytes 00 10 make 0x1000, or 4096, one past the top
    // code 4095.
    std::string bytes;
    // The order of the checks differs by kind: with a nonzero offset a digital input still answers
    // EACCES, while an analog input answers EINVAL.
    off_t offset;
    int result;
  } cases[] = {
      {"/digital-output/0/channel/0/state.txt", "1\n", 1, -EINVAL},
      {"/digital-output/0/channel/0/state.txt", "1\n", -1, -EINVAL},
      {"/digital-output/0/channel/0/state.txt", "10", 0, -EINVAL},
      {"/digital-output/0/channel/0/state.txt", "", 0, -EINVAL},
      {"/digital-output/0/channel/0/state.txt", "\v1", 0, -EINVAL},
      {"/digital-output/0/channel/0/state.bin", "\x01\x01\x01", 0, -EINVAL},
      {"/digital-output/0/channel/0/state.bin", "", 0, -EINVAL},
      {"/digital-output/0/state.txt", "000000000000001", 0, -EINVAL},
      {"/digital-output/0/state.txt", "0000 0000 0000 0001", 0, -EINVAL},
      {"/digital-output/0/state.bin", "\x01", 0, -EINVAL},
      {"/analog-output/0/channel/0/raw.bin", "\x00\x00\x00\x00"s, 0, -EINVAL},
      {"/analog-output/0/channel/0/raw.bin", "\x00\x10"s, 0, -EINVAL},  // 4096
      {"/analog-output/0/channel/0/raw.txt", "4096", 0, -EINVAL},
      {"/analog-output/0/channel/0/raw.txt", "0x10", 0, -EINVAL},
      {"/analog-output/0/channel/0/volts.txt", "12", 0, -EINVAL},  // refused by the driver
      {"/analog-output/0/channel/0/volts.txt", "-0.5", 0, -EINVAL},
      {"/analog-output/0/channel/0/volts.txt", "5,0", 0, -EINVAL},
      {"/analog-output/0/channel/0/volts.txt", "nan", 0, -EINVAL},
      {"/analog-output/0/channel/0/volts.bin", Binary32(nan), 0, -EINVAL},
      {"/analog-output/0/channel/0/volts.bin", Binary32(inf), 0, -EINVAL},
      {"/analog-output/0/channel/0/volts.bin", Binary32(-inf), 0, -EINVAL},
      {"/analog-output/0/channel/0/volts.bin", Binary32(10.01f), 0, -EINVAL},
      {"/analog-output/0/channel/0/volts.bin", "\x00\x00\x20", 0, -EINVAL},
      {"/analog-output/0/channel/0/raw.txt", "1", 4, -EINVAL},
      // Input modules.
      {"/digital-input/0/state.txt", "0000000000000001", 0, -EACCES},
      {"/digital-input/0/channel/0/state.bin", "\x01", 0, -EACCES},
      {"/digital-input/0/channel/0/state.txt", "1", 3, -EACCES},
      {"/analog-input/0/channel/0/raw.txt", "1", 0, -EACCES},
      {"/analog-input/0/channel/0/amps.bin", "\x00\x00\x00\x00"s, 0, -EACCES},
      {"/analog-input/0/channel/0/raw.txt", "1", 2, -EINVAL},  // the offset is checked first
      // Not files.
      {"/", "1", 0, -EISDIR},
      {"/digital-output/0/channel", "1", 0, -EISDIR},
      {"/digital-output/0/channel/0", "1", 0, -EISDIR},
      {"/digital-output/1/state.txt", "1", 0, -ENOENT},
      {"/analog-output/0/channel/0/amps.txt", "1", 0, -ENOENT},
      {"", "1", 0, -ENOENT},
  };
  for (const Case& c : cases) {
    StderrCapture capture;
    EXPECT_EQ(WriteBytes(c.path, c.bytes, c.offset), c.result) << c.path << " " << c.bytes;
    EXPECT_EQ(rig_.TakeWire(), Wire{}) << c.path << " " << c.bytes;
    EXPECT_EQ(capture.Text(), "") << c.path << " " << c.bytes;
  }
  EXPECT_EQ(Write(state(), nullptr, "1", 1, 0), -ENOENT);
  // A count above INT_MAX doesn't fit the int result. The buffer holds one digit and its
  // terminator, so the size must be refused before the bytes are read.
  EXPECT_EQ(Write(state(), "/digital-output/0/channel/0/state.txt", "1", size_t{INT_MAX} + 1, 0),
            -EINVAL);
  EXPECT_EQ(rig_.TakeWire(), Wire{});
  // Still the value the fixture wrote.
  EXPECT_EQ(rig_.Rack().DigitalOutputLatch(0), 0x8001);
  EXPECT_EQ(state().Modules.Find<AnalogOutputModule>(ModuleKind::AnalogOutput, 0)->CachedRaw(0), 0);
  EXPECT_TRUE(FileTime("/digital-output/0/channel/0/state.txt") == kStart);
  EXPECT_TRUE(FileTime("/analog-output/0/channel/0/volts.bin") == kStart);
}

// Each row fails one request, then repeats the same write and expects success. The paths must all
// differ: the repeat stamps its file, so a path used twice would no longer report kStart after its
// failure.
TEST_F(WriteTest, FailedTransfersAnswerIoErrorWithOneLine) {
  struct Case {
    const char* path;
    std::string bytes;
    int bus;
    uint16_t address;
    // A whole-module write fails on sending the register and two data bytes, hence len=3. A
    // channel write fails earlier, on reading the latch, so its line tells of a write-read with
    // readlen=2.
    const char* line;
  } cases[] = {
      {"/digital-output/3/state.txt", "0000000000000001", 3, 0x23,
       "I2C write failed for digital-output 3: I2C ioctl write addr=0x23 reg=0x12 len=3 failed "
       "(errno 5): Input/output error\n"},
      {"/digital-output/3/state.bin", "\x01\x00"s, 3, 0x23,
       "I2C write failed for digital-output 3: I2C ioctl write addr=0x23 reg=0x12 len=3 failed "
       "(errno 5): Input/output error\n"},
      {"/digital-output/3/channel/5/state.txt", "1", 3, 0x23,
       "I2C write failed for digital-output 3 channel 5: I2C ioctl write-read addr=0x23 reg=0x12 "
       "readlen=2 failed (errno 5): Input/output error\n"},
      {"/digital-output/3/channel/5/state.bin", "\x01", 3, 0x23,
       "I2C write failed for digital-output 3 channel 5: I2C ioctl write-read addr=0x23 reg=0x12 "
       "readlen=2 failed (errno 5): Input/output error\n"},
      {"/analog-output/0/channel/1/raw.txt", "7", 1, 0x58,
       "I2C write failed for analog-output 0 channel 1: I2C ioctl write addr=0x58 reg=0x04 len=3 "
       "failed (errno 5): Input/output error\n"},
      {"/analog-output/0/channel/1/volts.bin", Binary32(1.0f), 1, 0x58,
       "I2C write failed for analog-output 0 channel 1: I2C ioctl write addr=0x58 reg=0x04 len=3 "
       "failed (errno 5): Input/output error\n"},
  };
  for (const Case& c : cases) {
    rig_.Rack().FailNext(c.bus, c.address, 1, EIO);
    {
      // The inner block ends the capture before the repeat, so it holds the failed write's line
      // alone.
      StderrCapture capture;
      EXPECT_EQ(WriteBytes(c.path, c.bytes), -EIO) << c.path;
      EXPECT_EQ(capture.Text(), c.line) << c.path;
    }
    EXPECT_TRUE(FileTime(c.path) == kStart) << c.path;
    // The module is set up again by the next operation, which succeeds.
    EXPECT_EQ(WriteBytes(c.path, c.bytes), static_cast<int>(c.bytes.size())) << c.path;
  }
  // The failed analog write left the cache as it was before it.
  rig_.Rack().FailNext(1, 0x58, 1, EIO);
  StderrCapture quiet;
  EXPECT_EQ(WriteBytes("/analog-output/0/channel/1/raw.txt", "9"), -EIO);
  // The last value to get through was 1.0 V from the final row, where 409.5 rounds to 410. Neither
  // the earlier 7 nor the failed 9 may show here.
  EXPECT_EQ(state().Modules.Find<AnalogOutputModule>(ModuleKind::AnalogOutput, 0)->CachedRaw(1),
            410);  // 1 V
}

TEST_F(WriteTest, SuccessfulWriteRecordsItsTimeForThatFileOnly) {
  const char* path = "/analog-output/0/channel/0/raw.txt";
  // Reading the clock on either side of the write brackets the recorded time, so no exact match is
  // needed.
  const timespec before = Timespec::FromUtcNow();
  ASSERT_EQ(WriteBytes(path, "100"), 3);
  const timespec after = Timespec::FromUtcNow();
  const timespec written = FileTime(path);
  EXPECT_TRUE(before <= written && written <= after);
  // This file shows the same output as the one written: the time belongs to the file, not to the
  // channel behind it.
  EXPECT_TRUE(FileTime("/analog-output/0/channel/0/raw.bin") == kStart);
  EXPECT_TRUE(FileTime("/analog-output/0/channel/1/raw.txt") == kStart);
  // Another spelling of the same file is the same file.
  EXPECT_TRUE(FileTime("/analog-output/0/channel/000/raw.txt") == written);

  // A refused write afterwards keeps the earlier time.
  ASSERT_EQ(WriteBytes(path, "5000"), -EINVAL);
  EXPECT_TRUE(FileTime(path) == written);
}

// A channel write reads sixteen bits, changes one and writes all of them back. If two overlapped,
// one thread could read channel 4 as 0, thread 4 could set it, and the first would then put the
// old 0 back. Each thread ends by writing 1, so such a loss at the end shows as a zero bit in the
// latch.
TEST_F(WriteTest, ConcurrentChannelWritesLoseNoBit) {
  ASSERT_EQ(WriteBytes("/digital-output/0/state.bin", "\x00\x00"s), 2);
  // Sixteen threads make 101 writes each at two requests per write, so a transcript would grow to
  // 3232 entries that this test doesn't use.
  rig_.Rack().KeepTranscript(false);
  // Released together, so that the read-modify-writes of the channels
  // overlap from the first one.
  std::latch start(16);
  // The latch count must equal the number of threads started; with fewer, arrive_and_wait would
  // never return.
  std::vector<std::thread> writers;
  for (int channel = 0; channel < 16; ++channel) {
    // The channel is captured by value because the loop goes on changing it while the threads run.
    // The latch can go by reference, as the threads are joined before it leaves scope.
    writers.emplace_back([this, channel, &start] {
      const std::string path =
          "/digital-output/0/channel/" + std::to_string(channel) + "/state.txt";
      start.arrive_and_wait();
      for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(WriteBytes(path.c_str(), "1"), 1);
        ASSERT_EQ(WriteBytes(path.c_str(), "0"), 1);
      }
      ASSERT_EQ(WriteBytes(path.c_str(), "1"), 1);
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(rig_.Rack().DigitalOutputLatch(0), 0xFFFF);
}

}  // namespace
}  // namespace rackfs
