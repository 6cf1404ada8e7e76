/*
 * Drives the filesystem's read handler in process against a simulated rack and checks both the
 * bytes a read returns and the bus requests it causes. A path goes through Read to a simulated
 * module, and the answer comes back as a string, with a negative result turned into "error N"; the
 * rack's transcript then tells whether that call sampled the hardware. Reads without an open file
 * stand alone, while reads that share one fuse_file_info continue a sequence from a single sample.
 * Taking the transcript also clears it, so a test has to drain the traffic of its own set-up
 * before it compares a later read. The last test checks the range-copying helper on its own,
 * without a rack.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fs/file_operations.h"
#include "path_handlers.h"
#include "rack_fixture.h"

namespace rackfs {
namespace {

using namespace std::string_literals;
using testing::RackState;
using testing::StderrCapture;
using Wire = std::vector<std::string>;

// Digital output 0 holds 0x8001, digital input 0 reports 0x0008 (line 3
// pulled low), analog input 0 converts 32767, 0, 1 and 65535.
class ReadTest : public ::testing::Test {
 protected:
  // Input levels are active low: 0xFFF7 has only bit 3 clear, so the module's value is the
  // complement, 0x0008. Digital output 3 is never written here and reads as zero once it answers.
  ReadTest()
      : rig_(sim::RackBuilder()
                 .DigitalOutput(0)
                 .DigitalOutput(3)
                 .DigitalInput(0, 0xFFF7)
                 .AnalogOutput(0)
                 .AnalogInput(0, {32767, 0, 1, 65535})
                 .Build()) {
    state().Modules.Find<DigitalOutputModule>(ModuleKind::DigitalOutput, 0)->WriteState(0x8001);
    // Drops the traffic of the write above, so the first transcript a test takes holds its own
    // requests only.
    rig_.TakeWire();
  }

  RackFilesystem& state() { return rig_.State(); }

  // The bytes one read call returns, or the negated code as "error N". With
  // no open file given, the call is a read sequence of its own.
  std::string ReadAt(const char* path, size_t size = 64, off_t offset = 0,
                     fuse_file_info* fi = nullptr) {
    // At least 64 bytes are allocated even for a size of 0. The 0xEE filler makes a result that
    // counts more bytes than were written show up as wrong content.
    std::string buffer(size < 64 ? 64 : size, '\xEE');
    const int result = Read(state(), path, buffer.data(), size, offset, fi);
    if (result < 0) return "error " + std::to_string(-result);
    return buffer.substr(0, static_cast<size_t>(result));
  }

  RackState rig_;
};

TEST_F(ReadTest, EveryFileKindRendersItsBytes) {
  // The register bytes arrive low byte first: 01 80 is 0x8001, which the text file shows with
  // channel 15 leftmost.
  const std::string digitalOutputRead = "bus=3 W20[00 00 00] W20[12] R20[01 80] ok";
  const std::string digitalInputRead = "bus=2 R20[F7 FF] ok";
  // A conversion takes two requests, a write that starts it and a read of the result. The result
  // comes high byte first, 7F FF for 32767, while raw.bin gives the same code low byte first as FF
  // 7F.
  const Wire conversion = {"bus=1 W48[01 C0 83] ok", "bus=1 W48[00] R48[7F FF] ok"};
  // Contents with a zero byte need the s suffix: built from a plain literal, the string would end
  // at the first NUL and the case would expect too few bytes.
  struct Case {
    const char* path;
    std::string bytes;
    Wire wire;
  } cases[] = {
      {"/digital-output/0/state.txt", "1000000000000001\n", {digitalOutputRead}},
      {"/digital-output/0/state.bin", "\x01\x80", {digitalOutputRead}},
      {"/digital-output/0/channel/0/state.txt", "1\n", {digitalOutputRead}},
      {"/digital-output/0/channel/15/state.txt", "1\n", {digitalOutputRead}},
      {"/digital-output/0/channel/1/state.txt", "0\n", {digitalOutputRead}},
      {"/digital-output/0/channel/15/state.bin", "\x01", {digitalOutputRead}},
      {"/digital-output/0/channel/14/state.bin", "\x00"s, {digitalOutputRead}},
      {"/digital-input/0/state.txt", "0000000000001000\n", {digitalInputRead}},
      {"/digital-input/0/state.bin", "\x08\x00"s, {digitalInputRead}},
      {"/digital-input/0/channel/3/state.txt", "1\n", {digitalInputRead}},
      {"/digital-input/0/channel/3/state.bin", "\x01", {digitalInputRead}},
      {"/digital-input/0/channel/2/state.txt", "0\n", {digitalInputRead}},
      {"/digital-input/0/channel/2/state.bin", "\x00"s, {digitalInputRead}},
      {"/analog-input/0/channel/0/raw.txt", "32767\n", conversion},
      {"/analog-input/0/channel/0/raw.bin", "\xFF\x7F", conversion},
      {"/analog-input/0/channel/0/volts.txt", "12.2880\n", conversion},
      {"/analog-input/0/channel/0/volts.bin", "\xA6\x9B\x44\x41", conversion},
      {"/analog-input/0/channel/0/amps.txt", "0.0246\n", conversion},
      {"/analog-input/0/channel/0/amps.bin", "\x9C\x53\xC9\x3C", conversion},
      // The analog output was never written: 0, from the cache, no traffic.
      {"/analog-output/0/channel/0/raw.txt", "0\n", {}},
      {"/analog-output/0/channel/1/volts.txt", "0.0000\n", {}},
      {"/analog-output/0/channel/0/raw.bin", "\x00\x00"s, {}},
      {"/analog-output/0/channel/1/volts.bin", "\x00\x00\x00\x00"s, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAt(c.path), c.bytes) << c.path;
    // Compared after the read and cleared by the call, so a case sees just the requests its own
    // path caused. An extra sample fails the test as surely as a missing one.
    EXPECT_EQ(rig_.TakeWire(), c.wire) << c.path;
  }
}

// Code 65535 has its top bit set and would come out as -1 if it were taken as signed 16 bits. The
// scale is 12.288 V at 32767, so 65535 gives 24.5764, and code 1 gives 0.000375 V, which rounds to
// 0.0004.
TEST_F(ReadTest, AnalogInputCodesAreUnsignedAndScaled) {
  struct Case {
    const char* path;
    const char* bytes;
  } cases[] = {
      {"/analog-input/0/channel/3/raw.txt", "65535\n"},
      {"/analog-input/0/channel/3/volts.txt", "24.5764\n"},
      {"/analog-input/0/channel/2/volts.txt", "0.0004\n"},
      {"/analog-input/0/channel/2/amps.txt", "0.0000\n"},
      {"/analog-input/0/channel/1/raw.txt", "0\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadAt(c.path), c.bytes) << c.path;
}

TEST_F(ReadTest, AnalogOutputReadsTheLastWrittenCode) {
  // Full scale is 10 V at code 4095, so 2048 gives 20480 / 4095 = 5.0012 V.
  struct Case {
    uint16_t raw;
    const char* rawText;
    const char* voltsText;
    std::string voltsBinary;
  } cases[] = {
      {2048, "2048\n", "5.0012\n", testing::Binary32(static_cast<float>(20480.0 / 4095))},
      {4095, "4095\n", "10.0000\n", "\x00\x00\x20\x41"s},
  };
  for (const Case& c : cases) {
    state().Modules.Find<AnalogOutputModule>(ModuleKind::AnalogOutput, 0)->WriteRaw(1, c.raw);
    rig_.TakeWire();
    EXPECT_EQ(ReadAt("/analog-output/0/channel/1/raw.txt"), c.rawText);
    EXPECT_EQ(ReadAt("/analog-output/0/channel/1/volts.txt"), c.voltsText);
    EXPECT_EQ(ReadAt("/analog-output/0/channel/1/volts.bin"), c.voltsBinary);
    // Channel 0 still reads 0: writing channel 1 must not leak into its neighbour's remembered
    // code.
    EXPECT_EQ(ReadAt("/analog-output/0/channel/0/raw.txt"), "0\n");
    EXPECT_EQ(rig_.TakeWire(), Wire{});
  }
}

TEST_F(ReadTest, OffsetAndSizeCutTheContent) {
  // The content is 17 bytes, 16 digits and a newline, so offset 13 leaves "001\n" and offset 17 is
  // the end. The two largest offsets catch narrowing to 32 bits: (1 << 32) + 1 would turn into 1
  // and return data instead of nothing.
  struct Case {
    size_t size;
    off_t offset;
    std::string bytes;
  } cases[] = {
      {4, 5, "0000"},
      {64, 13, "001\n"},
      {1, 16, "\n"},
      {64, 17, ""},
      {64, 1000, ""},
      {0, 0, ""},
      {64, -1, ""},
      {64, INT64_MIN, ""},
      {64, off_t{1} << 31, ""},
      {64, (off_t{1} << 32) + 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAt("/digital-output/0/state.txt", c.size, c.offset), c.bytes)
        << c.size << "@" << c.offset;
    // Without an open file each call samples the module, also at the end.
    EXPECT_EQ(rig_.TakeWire().size(), 1u) << c.size << "@" << c.offset;
  }
}

// An open file as Open leaves it, released when the object goes.
class OpenedFile {
 public:
  OpenedFile(RackFilesystem& state, const char* path) : state_(state) {
    fi_.flags = O_RDONLY;
    // A constructor cannot use ASSERT_EQ, which returns from the function, so a failed open is
    // recorded and the test runs on.
    EXPECT_EQ(Open(state_, path, &fi_), 0) << path;
  }
  ~OpenedFile() { Release(state_, &fi_); }
  // A copy would release the same handle a second time.
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  // The pieces of one sequence must all be read through this same pointer; the kept sample is
  // found by way of it.
  fuse_file_info* Info() { return &fi_; }

 private:
  RackFilesystem& state_;
  fuse_file_info fi_{};
};

TEST_F(ReadTest, PiecesOfOneReadSequenceComeFromOneSample) {
  const char* const path = "/digital-input/0/state.txt";
  OpenedFile file(state(), path);
  rig_.Rack().SetDigitalInputLevels(0, 0x0000);  // every input active
  EXPECT_EQ(ReadAt(path, 8, 0, file.Info()), "11111111");
  EXPECT_EQ(rig_.TakeWire().size(), 1u);
  // The input changes between the pieces; the rest still belongs to the
  // first sample, and reading it costs no transfer.
  rig_.Rack().SetDigitalInputLevels(0, 0xFFFF);
  EXPECT_EQ(ReadAt(path, 64, 8, file.Info()), "11111111\n");
  EXPECT_EQ(ReadAt(path, 64, 17, file.Info()), "");
  EXPECT_EQ(ReadAt(path, 64, 1000, file.Info()), "");
  EXPECT_EQ(rig_.TakeWire(), Wire{});
  // Offset 0 again (pread, or after lseek) starts a new sequence.
  EXPECT_EQ(ReadAt(path, 64, 0, file.Info()), "0000000000000000\n");
  EXPECT_EQ(rig_.TakeWire().size(), 1u);
}

TEST_F(ReadTest, ReadSequencesSampleOncePerSequence) {
  const Wire conversion = {"bus=1 W48[01 C0 83] ok", "bus=1 W48[00] R48[7F FF] ok"};
  const Wire outputRead = {"bus=3 W20[00 00 00] W20[12] R20[01 80] ok"};
  // One read call: its size and offset, then the bytes and the bus traffic expected from it. An
  // empty wire means the kept sample, or the driver's own value, answered. In the raw.bin case the
  // first read lies at the end of the two bytes and returns nothing, yet it still samples, and the
  // read at offset 1 continues from that sample.
  struct Step {
    size_t size;
    off_t offset;
    std::string bytes;
    Wire wire;
  };
  struct Case {
    const char* path;
    std::vector<Step> steps;
  } cases[] = {
      // cat: the content, then a read at its end.
      {"/analog-input/0/channel/0/raw.txt", {{4096, 0, "32767\n", conversion}, {4096, 6, "", {}}}},
      // A reported size of 32 does not make the end of a text sample move.
      {"/analog-input/0/channel/0/volts.txt",
       {{4096, 0, "12.2880\n", conversion}, {4096, 8, "", {}}, {4096, 31, "", {}}}},
      // Byte by byte.
      {"/digital-output/0/channel/0/state.txt",
       {{1, 0, "1", outputRead}, {1, 1, "\n", {}}, {1, 2, "", {}}}},
      // A first read at a later offset takes the sample it continues from.
      {"/digital-output/0/state.bin", {{1, 1, "\x80", outputRead}, {1, 0, "\x01", outputRead}}},
      {"/analog-input/0/channel/0/raw.bin", {{4, 2, "", conversion}, {4, 1, "\x7F", {}}}},
      // Analog outputs answer from the driver without traffic either way.
      {"/analog-output/0/channel/1/raw.txt", {{64, 0, "0\n", {}}, {64, 2, "", {}}}},
  };
  for (const Case& c : cases) {
    // A fresh open file for each case, so no sample carries over from the case before.
    OpenedFile file(state(), c.path);
    for (const Step& step : c.steps) {
      EXPECT_EQ(ReadAt(c.path, step.size, step.offset, file.Info()), step.bytes)
          << c.path << " " << step.size << "@" << step.offset;
      EXPECT_EQ(rig_.TakeWire(), step.wire) << c.path << " " << step.size << "@" << step.offset;
    }
  }
}

TEST_F(ReadTest, AFailedSampleIsNotKept) {
  const char* const path = "/analog-input/0/channel/0/raw.txt";
  OpenedFile file(state(), path);
  // Leaves a sample of "32767\n" behind, which the failing read at offset 0 has to discard.
  EXPECT_EQ(ReadAt(path, 2, 0, file.Info()), "32");
  rig_.Rack().SetAnalogInputCode(0, 0, 1234);
  rig_.Rack().FailNext(1, 0x48, 1, EIO);
  {
    // Keeps the expected error message out of the test's own output.
    StderrCapture capture;
    EXPECT_EQ(ReadAt(path, 2, 0, file.Info()), "error 5");
  }
  // The failed sequence left nothing to continue from: a new sample.
  EXPECT_EQ(ReadAt(path, 64, 2, file.Info()), "34\n");
}

TEST_F(ReadTest, OpenFilesAreFreedAtRelease) {
  {
    OpenedFile first(state(), "/digital-output/0/state.txt");
    OpenedFile second(state(), "/digital-output/0/state.txt");
    // Two opens of one path get separate handles, so their read sequences do not disturb each
    // other.
    EXPECT_NE(first.Info()->fh, second.Info()->fh);
    EXPECT_EQ(state().OpenFiles.Size(), 2u);
  }
  EXPECT_EQ(state().OpenFiles.Size(), 0u);
  // A handle no open made is ignored.
  fuse_file_info stray{};
  stray.fh = 12345;
  EXPECT_EQ(Release(state(), &stray), 0);
  EXPECT_EQ(Release(state(), nullptr), 0);
}

TEST_F(ReadTest, ThreadsSharingAnOpenFileSeeOnlyWholeSamples) {
  const char* const path = "/digital-input/0/state.txt";
  OpenedFile file(state(), path);
  // Samples are all ones or all zeros, whenever they are taken.
  rig_.Rack().SetDigitalInputLevels(0, 0xFFFF);
  // The fixture's own levels would render as a mix of digits and count as torn, which is why they
  // are replaced before a reader starts.
  std::atomic<bool> done{false};
  std::thread flipper([&] {
    for (int i = 0; !done.load(); ++i) {
      rig_.Rack().SetDigitalInputLevels(0, i % 2 == 0 ? 0x0000 : 0xFFFF);
    }
  });
  std::vector<std::thread> readers;
  std::atomic<int> torn{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Half the readers start sequences, half continue them.
        const off_t offset = t % 2 == 0 ? 0 : 4;
        // Twelve bytes from offset 4 end at the sixteenth digit, just before the newline, so a
        // whole sample is one repeated character at either offset.
        const std::string bytes = ReadAt(path, 12, offset, file.Info());
        // A failed read counts as torn as well, since "error 5" is not 12 characters long.
        if (bytes.size() != 12 || bytes.find_first_not_of(bytes[0]) != std::string::npos) {
          torn.fetch_add(1);
        }
      }
    });
  }
  // The readers are joined before the flipper is told to stop, so the levels keep changing for as
  // long as anything reads.
  for (auto& reader : readers) reader.join();
  done.store(true);
  flipper.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST_F(ReadTest, UnreadableDigitalModuleFailsTheReadAndSaysSo) {
  // The two kinds fail with different messages because an output is read by writing register 0x12
  // and reading back in one transfer, an input by a plain read with no register.
  const std::string outputLine =
      "I2C read failed for digital-output 3: I2C ioctl write-read addr=0x23 reg=0x12 readlen=2 "
      "failed (errno 5): Input/output error\n";
  const std::string inputLine =
      "I2C read failed for digital-input 0: I2C ioctl read addr=0x20 len=2 failed (errno 5): "
      "Input/output error\n";
  struct Case {
    const char* path;
    int bus;
    uint16_t address;
    std::string line;
    std::string afterwards;
  } cases[] = {
      {"/digital-output/3/state.txt", 3, 0x23, outputLine, "0000000000000000\n"},
      {"/digital-output/3/state.bin", 3, 0x23, outputLine, "\x00\x00"s},
      {"/digital-output/3/channel/0/state.txt", 3, 0x23, outputLine, "0\n"},
      {"/digital-output/3/channel/0/state.bin", 3, 0x23, outputLine, "\x00"s},
      {"/digital-input/0/state.txt", 2, 0x20, inputLine, "0000000000001000\n"},
      {"/digital-input/0/state.bin", 2, 0x20, inputLine, "\x08\x00"s},
      {"/digital-input/0/channel/3/state.txt", 2, 0x20, inputLine, "1\n"},
      {"/digital-input/0/channel/3/state.bin", 2, 0x20, inputLine, "\x01"},
  };
  for (const Case& c : cases) {
    // Fails a single request, so the second read of the same path below succeeds and shows that
    // the error does not stick.
    rig_.Rack().FailNext(c.bus, c.address, 1, EIO);
    StderrCapture capture;
    EXPECT_EQ(ReadAt(c.path), "error 5") << c.path;
    EXPECT_EQ(capture.Text(), c.line) << c.path;
    EXPECT_EQ(ReadAt(c.path), c.afterwards) << c.path;  // answers again
  }
}

// Channel 2 converts code 1 and normally reads 0.0004, so a failure passed off as zero could not
// be mistaken for its real value. The failing request is the write that starts the conversion,
// hence reg=0x01 in the message.
TEST_F(ReadTest, FailedConversionFailsTheReadInsteadOfShowingZero) {
  rig_.Rack().FailNext(1, 0x48, 1, EIO);
  {
    StderrCapture capture;
    EXPECT_EQ(ReadAt("/analog-input/0/channel/2/volts.txt"), "error 5");
    EXPECT_EQ(capture.Text(),
              "I2C read failed for analog-input 0 channel 2: I2C ioctl write addr=0x48 reg=0x01 "
              "len=3 failed (errno 5): Input/output error\n");
  }
  // The filesystem goes on serving.
  EXPECT_EQ(ReadAt("/analog-input/0/channel/2/volts.txt"), "0.0004\n");
}

TEST_F(ReadTest, DirectoriesAndMissingNodes) {
  // 21 is EISDIR and 2 is ENOENT. The missing nodes include modules the rack lacks, a channel past
  // 15, and an amps file, which analog outputs do not have.
  struct Case {
    const char* path;
    const char* result;
  } cases[] = {
      {"/", "error 21"},
      {"/digital-output/0/channel", "error 21"},
      {"/analog-input/0/channel/0", "error 21"},
      {"/digital-output/1/state.txt", "error 2"},
      {"/digital-output/8/state.txt", "error 2"},
      {"/digital-output/0/channel/16/state.txt", "error 2"},
      {"/analog-output/0/channel/0/amps.txt", "error 2"},
      {"", "error 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadAt(c.path), c.result) << c.path;
  char buffer[8];
  EXPECT_EQ(Read(state(), nullptr, buffer, sizeof buffer, 0, nullptr), -ENOENT);
  // Checked once after all the calls: none of these refusals may reach the bus.
  EXPECT_EQ(rig_.TakeWire(), Wire{});
}

TEST(CopyToFuseBufferTest, CopiesTheRangeFromTheOffset) {
  const std::string content = "0123456789abcdefg";
  // A huge size has to be cut to what is left after the offset without overflowing or narrowing:
  // SIZE_MAX at offset 0 copies all 17 bytes, and 1 << 32 would become 0 in 32 bits although one
  // byte, "g", remains at offset 16.
  struct Case {
    int32_t length;
    size_t size;
    off_t offset;
    std::string bytes;
  } cases[] = {
      {17, 4, 5, "5678"},
      {17, 100, 10, "abcdefg"},
      {17, SIZE_MAX, 0, content},
      {17, size_t{1} << 32, 16, "g"},
      {17, 0, 3, ""},
      {17, 1, 17, ""},
      {17, 1, -5, ""},
      {17, 1, off_t{INT32_MAX} + 1, ""},
      {0, 10, 0, ""},
  };
  for (const Case& c : cases) {
    std::string destination(32, '.');
    const int32_t n =
        CopyToFuseBuffer(content.data(), c.length, destination.data(), c.size, c.offset);
    EXPECT_EQ(destination.substr(0, static_cast<size_t>(n)), c.bytes) << c.offset;
    // The bytes past the returned count must still be dots, so a copy that runs beyond what it
    // reports is caught.
    EXPECT_EQ(destination.substr(static_cast<size_t>(n)), std::string(32 - n, '.')) << c.offset;
  }
}

}  // namespace
}  // namespace rackfs
