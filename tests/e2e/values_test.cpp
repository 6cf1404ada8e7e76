// What the daemon reports through its mount is what the modules said: read
// by shell tools over a simulated rack whose inputs change, whose modules
// are unplugged and replugged and whose transfers fail, with the rack's
// transcript showing the bytes on the wire.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "emulation.h"
#include "mounted_rack.h"
#include "rack_and_daemon.h"
#include "text_files.h"

namespace rackfs::e2e {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing_support::Lines;
using testing_support::ReadFile;

class ValuesTest : public RackAndDaemonTest {
 protected:
  ValuesTest() : RackAndDaemonTest("rackfs-values") {}

  void SetUp() override {
    RackAndDaemonTest::SetUp();
    transcript_ = dir_ + "/transcript";
  }

  // The rack (with its transcript) and the daemon over it; false, with the
  // failure reported, when either did not come up.
  bool Start(std::vector<std::string> rackOptions) {
    rackOptions.insert(rackOptions.end(), {"-t", transcript_});
    if (!StartRackAndDaemon(rackOptions)) return false;
    NewWire();
    return true;
  }

  // Runs a command in the mount directory; "$CONTROL" names the rack's
  // control file.
  testing_support::RunResult Sh(const std::string& command) {
    return Shell("export CONTROL=" + rack_->ControlPath() + " && cd " + daemon_->MountPoint() +
                     " && " + command,
                 dir_);
  }
  std::string Out(const std::string& command) {
    const auto result = Sh(command);
    EXPECT_EQ(result.exitStatus, 0) << command << ": " << result.err;
    return result.out;
  }
  void Control(const std::string& text) { ASSERT_EQ(rack_->Control(text), 0) << text; }

  // The daemon's standard error lines since the last call.
  std::vector<std::string> NewErrorLines() {
    const std::string err = daemon_->Process().Stderr();
    std::vector<std::string> fresh = Lines(err.substr(errorsSeen_));
    errorsSeen_ = err.size();
    return fresh;
  }
  // The requests on the wire since the last call, without their times:
  // "bus=3 W20[12] R20[01 80] ok".
  std::vector<std::string> NewWire() {
    const std::string text = ReadFile(transcript_);
    std::vector<std::string> fresh;
    for (const std::string& line : Lines(text.substr(wireSeen_))) {
      fresh.push_back(line.substr(line.find(' ') + 1));
    }
    wireSeen_ = text.size();
    return fresh;
  }

  std::string transcript_;
  size_t errorsSeen_ = 0;
  size_t wireSeen_ = 0;
};

const std::vector<std::string> kRack = {
    "-m", "digital-output 0", "-m", "digital-input 0 levels=0x0000",
    "-m", "analog-output 0",  "-m", "analog-input 0 codes=32767,0,1,65535",
};

TEST_F(ValuesTest, PiecesOfOneReadAreOneSample) {
  if (!Start(kRack)) return;
  const struct {
    const char* path;
    int piece;
    const char* change;
    const char* whole;
  } cases[] = {
      // Every input active, then none, between the two pieces.
      {"digital-input/0/state.txt", 8, "set-levels 0 0xFFFF", "1111111111111111\n"},
      {"analog-input/0/channel/3/volts.txt", 3, "set-code 0 3 0", "24.5764\n"},
  };
  for (const auto& c : cases) {
    // One open, shared by dd (the first piece) and cat (the rest).
    EXPECT_EQ(Out("{ dd bs=" + std::to_string(c.piece) + " count=1 status=none; echo " + c.change +
                  " > $CONTROL; cat; } < " + c.path),
              c.whole)
        << c.path;
  }
  // And pread of one descriptor: offset 0 starts a new sample, later
  // offsets continue it.
  const UniqueFd fd(::open(daemon_->Path("digital-input/0/state.bin").c_str(), O_RDONLY));
  ASSERT_TRUE(fd.Valid()) << std::strerror(errno);
  char byte = 0;
  Control("set-levels 0 0xFF00");
  ASSERT_EQ(::pread(fd.Get(), &byte, 1, 0), 1);
  EXPECT_EQ(byte, '\xFF');
  Control("set-levels 0 0x00FF");
  ASSERT_EQ(::pread(fd.Get(), &byte, 1, 1), 1);
  EXPECT_EQ(byte, '\x00') << "the second byte of the first sample";
  ASSERT_EQ(::pread(fd.Get(), &byte, 1, 0), 1);
  EXPECT_EQ(byte, '\x00') << "a fresh sample";
  ASSERT_EQ(::lseek(fd.Get(), 1, SEEK_SET), 1);
  ASSERT_EQ(::read(fd.Get(), &byte, 1), 1);
  EXPECT_EQ(byte, '\xFF');
}

// Each cat is one sample (the read at the end comes from it), and every
// output operation carries its module's set-up in the same request.
TEST_F(ValuesTest, EveryOperationPutsItsRequestsOnTheWire) {
  if (!Start(kRack)) return;
  const std::string setUp = "bus=3 W20[00 00 00] ";
  const struct {
    const char* command;
    std::string out;
    std::vector<std::string> wire;
  } cases[] = {
      {"cat analog-input/0/channel/0/raw.txt",
       "32767\n",
       {"bus=1 W48[01 C0 83] ok", "bus=1 W48[00] R48[7F FF] ok"}},
      {"cat analog-input/0/channel/3/volts.bin",
       "\x6B\x9C\xC4\x41",
       {"bus=1 W48[01 F0 83] ok", "bus=1 W48[00] R48[FF FF] ok"}},
      {"cat digital-input/0/state.txt", "1111111111111111\n", {"bus=2 R20[00 00] ok"}},
      {"cat digital-input/0/channel/9/state.bin", "\x01", {"bus=2 R20[00 00] ok"}},
      {"echo 1000000000000001 > digital-output/0/state.txt", "", {setUp + "W20[12 01 80] ok"}},
      {"printf '\\x03\\x00' > digital-output/0/state.bin", "", {setUp + "W20[12 03 00] ok"}},
      {"echo 1 > digital-output/0/channel/9/state.txt",
       "",
       {setUp + "W20[12] R20[03 00] ok", setUp + "W20[12 03 02] ok"}},
      {"printf '\\x00' > digital-output/0/channel/0/state.bin",
       "",
       {setUp + "W20[12] R20[03 02] ok", setUp + "W20[12 02 02] ok"}},
      {"cat digital-output/0/state.txt", "0000001000000010\n", {setUp + "W20[12] R20[02 02] ok"}},
      {"cat digital-output/0/state.bin", "\x02\x02"s, {setUp + "W20[12] R20[02 02] ok"}},
      {"cat digital-output/0/channel/9/state.txt", "1\n", {setUp + "W20[12] R20[02 02] ok"}},
      {"cat digital-output/0/channel/0/state.bin", "\x00"s, {setUp + "W20[12] R20[02 02] ok"}},
      {"echo 4095 > analog-output/0/channel/0/raw.txt", "", {"bus=1 W58[01 11] W58[02 F0 FF] ok"}},
      {"printf '\\x00\\x01' > analog-output/0/channel/1/raw.bin",
       "",
       {"bus=1 W58[01 11] W58[04 00 10] ok"}},
      {"echo 2.5 > analog-output/0/channel/1/volts.txt", "", {"bus=1 W58[01 11] W58[04 00 40] ok"}},
      {"printf '\\x00\\x00\\xa0\\x40' > analog-output/0/channel/0/volts.bin",
       "",
       {"bus=1 W58[01 11] W58[02 00 80] ok"}},
      // An analog output answers from what the daemon last wrote.
      {"cat analog-output/0/channel/0/raw.txt", "2048\n", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Out(c.command), c.out) << c.command;
    EXPECT_EQ(NewWire(), c.wire) << c.command;
  }
  EXPECT_EQ(NewErrorLines(), std::vector<std::string>{});
}

// Appending writers (the shell's >>, a descriptor opened with O_APPEND and
// kept for several values) cannot choose the offset: the kernel puts each
// write at the file's reported size or past the previous one. Each write is
// still one whole value, as at offset 0.
TEST_F(ValuesTest, AppendingWritersDriveOutputsValueByValue) {
  if (!Start(kRack)) return;
  const std::string setUp = "bus=3 W20[00 00 00] ";
  const struct {
    const char* command;
    std::vector<std::string> wire;
  } cases[] = {
      {"echo 1 >> digital-output/0/channel/9/state.txt",
       {setUp + "W20[12] R20[00 00] ok", setUp + "W20[12 00 02] ok"}},
      {"echo 1000000000000001 >> digital-output/0/state.txt", {setUp + "W20[12 01 80] ok"}},
      {"exec 3>>digital-output/0/channel/0/state.txt && echo 0 >&3 && echo 1 >&3",
       {setUp + "W20[12] R20[01 80] ok", setUp + "W20[12 00 80] ok",
        setUp + "W20[12] R20[00 80] ok", setUp + "W20[12 01 80] ok"}},
      {"echo 2.5 >> analog-output/0/channel/1/volts.txt", {"bus=1 W58[01 11] W58[04 00 40] ok"}},
      {"python3 -c 'import os; fd = os.open(\"analog-output/0/channel/0/raw.txt\", "
       "os.O_WRONLY | os.O_APPEND); os.write(fd, b\"4095\\n\"); os.write(fd, b\"7\\n\")'",
       {"bus=1 W58[01 11] W58[02 F0 FF] ok", "bus=1 W58[01 11] W58[02 70 00] ok"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Out(c.command), "") << c.command;
    EXPECT_EQ(NewWire(), c.wire) << c.command;
  }
  EXPECT_EQ(Out("cat digital-output/0/state.txt analog-output/0/channel/0/raw.txt"),
            "1000000000000001\n7\n");
  EXPECT_EQ(NewErrorLines(), std::vector<std::string>{});
}

// Modules that lose power come back with their power-on settings, and
// nothing on the bus says so: the daemon's next operation must set them up
// all the same, though none of its transfers failed.
TEST_F(ValuesTest, OutputsThatRestartedWhileIdleAreSetUpByTheNextOperation) {
  if (!Start(kRack)) return;
  ASSERT_EQ(Sh("echo 1 > digital-output/0/channel/2/state.txt").exitStatus, 0);
  ASSERT_EQ(Sh("echo 10 > analog-output/0/channel/0/volts.txt").exitStatus, 0);
  Control("unplug digital-output 0\nunplug analog-output 0");
  Control("plug digital-output 0\nplug analog-output 0");
  std::string status = Out("cat $CONTROL");
  ASSERT_NE(status.find("digital-output 0 bus=3 address=0x20 plugged latch=0x0000 "
                        "direction=0xFFFF"),
            std::string::npos)
      << status;
  ASSERT_NE(status.find("analog-output 0 bus=1 address=0x58 plugged codes=0,0 range=0x00"),
            std::string::npos)
      << status;
  NewWire();

  // Exactly channel 5 on: not the floating inputs read back as ones.
  ASSERT_EQ(Sh("echo 1 > digital-output/0/channel/5/state.txt").exitStatus, 0);
  EXPECT_EQ(Out("cat digital-output/0/state.txt"), "0000000000100000\n");
  ASSERT_EQ(Sh("echo 2.5 > analog-output/0/channel/1/volts.txt").exitStatus, 0);
  status = Out("cat $CONTROL");
  EXPECT_NE(status.find("digital-output 0 bus=3 address=0x20 plugged latch=0x0020 "
                        "direction=0x0000"),
            std::string::npos)
      << status;
  EXPECT_NE(status.find("analog-output 0 bus=1 address=0x58 plugged codes=0,1024 range=0x11"),
            std::string::npos)
      << status;
  EXPECT_EQ(NewWire(), (std::vector<std::string>{
                           "bus=3 W20[00 00 00] W20[12] R20[00 00] ok",
                           "bus=3 W20[00 00 00] W20[12 20 00] ok",
                           "bus=3 W20[00 00 00] W20[12] R20[20 00] ok",
                           "bus=1 W58[01 11] W58[04 00 40] ok",
                       }));
  EXPECT_EQ(NewErrorLines(), std::vector<std::string>{});
}

TEST_F(ValuesTest, UnreadableDigitalFilesFailWithOneLinePerRead) {
  if (!Start(kRack)) return;
  Control("set-levels 0 0xFFFE");
  ASSERT_EQ(Sh("echo 0000000000000101 > digital-output/0/state.txt").exitStatus, 0);
  const struct {
    const char* path;
    const char* kind;
    const char* fail;  // the control line that fails the module's next request
    std::string content;
  } files[] = {
      {"digital-output/0/state.txt", "digital-output", "fail 3 0x20 1 EIO", "0000000000000101\n"},
      {"digital-output/0/state.bin", "digital-output", "fail 3 0x20 1 EIO", "\x05\x00"s},
      {"digital-output/0/channel/2/state.txt", "digital-output", "fail 3 0x20 1 EIO", "1\n"},
      {"digital-output/0/channel/2/state.bin", "digital-output", "fail 3 0x20 1 EIO", "\x01"},
      {"digital-input/0/state.txt", "digital-input", "fail 2 0x20 1 EIO", "0000000000000001\n"},
      {"digital-input/0/state.bin", "digital-input", "fail 2 0x20 1 EIO", "\x01\x00"s},
      {"digital-input/0/channel/0/state.txt", "digital-input", "fail 2 0x20 1 EIO", "1\n"},
      {"digital-input/0/channel/0/state.bin", "digital-input", "fail 2 0x20 1 EIO", "\x01"},
  };
  const auto expectFailedRead = [&](const auto& file, const char* errnoText) {
    const auto read = Sh(std::string("cat ") + file.path);
    EXPECT_NE(read.exitStatus, 0) << file.path;
    EXPECT_EQ(read.out, "") << file.path;
    EXPECT_NE(read.err.find("Input/output error"), std::string::npos) << file.path << read.err;
    const auto lines = NewErrorLines();
    ASSERT_EQ(lines.size(), 1u) << file.path << testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with(std::string("I2C read failed for ") + file.kind + " 0: "))
        << lines[0];
    EXPECT_NE(lines[0].find(errnoText), std::string::npos) << lines[0];
  };

  for (const auto& file : files) {
    Control(file.fail);
    expectFailedRead(file, "(errno 5)");
    EXPECT_EQ(Out(std::string("cat ") + file.path), file.content) << file.path;
  }

  Control("unplug digital-output 0\nunplug digital-input 0");
  for (const auto& file : files) expectFailedRead(file, "(errno 121)");
  // Every read call is a try of its own, and says so.
  EXPECT_NE(Sh("{ dd bs=1 count=1 status=none; dd bs=1 count=1 status=none; } < "
               "digital-input/0/state.bin")
                .exitStatus,
            0);
  EXPECT_EQ(NewErrorLines().size(), 2u);

  // Plugged back in: the output module powered up with its latch clear, the
  // input module reads the lines as they are outside.
  Control("plug digital-output 0\nplug digital-input 0");
  EXPECT_EQ(Out("cat digital-output/0/state.txt"), "0000000000000000\n");
  for (const auto& file : files) {
    if (std::string(file.kind) == "digital-input") {
      EXPECT_EQ(Out(std::string("cat ") + file.path), file.content) << file.path;
    }
  }
  EXPECT_EQ(NewErrorLines(), std::vector<std::string>{});
}

TEST_F(ValuesTest, EverySpellingOfAFileSharesItsTimes) {
  if (!Start(kRack)) return;
  const std::string plain = "digital-output/0/channel/3/state.txt";
  const auto times = [&](const std::string& path) { return Out("stat -c '%x|%y|%z' " + path); };
  const std::string start = times("digital-output/0/channel/3/state.bin");
  ASSERT_EQ(Sh("touch -d @1000000000 digital-output/000/channel/0003/state.txt").exitStatus, 0);
  const std::string touched = times(plain);
  EXPECT_NE(touched, start);
  EXPECT_EQ(touched, times("digital-output/00/channel/3/state.txt"));
  // (Each spelling is looked at once: the kernel keeps what it was told
  // about a name for a while.)
  ASSERT_EQ(Sh("echo 1 > digital-output/0/channel/03/state.txt").exitStatus, 0);
  const std::string written = times("digital-output/0/channel/003/state.txt");
  EXPECT_NE(written, touched);
  EXPECT_NE(written, start);
  // Other files keep theirs; listings show the plain names only.
  EXPECT_EQ(times("digital-output/0/channel/3/state.bin"), start);
  EXPECT_EQ(times("digital-output/0/channel/4/state.txt"), start);
  EXPECT_EQ(Out("ls digital-output/000/channel | head -n 4"), "0\n1\n10\n11\n");
}

TEST_F(ValuesTest, DirectoriesKeepTheStartTime) {
  if (!Start(kRack)) return;
  // Nanoseconds shown: a directory reporting the time of each query would
  // differ from the start time the files report.
  const auto times = [&](const std::string& path) { return Out("stat -c '%x|%y|%z' " + path); };
  const std::string start = times("analog-input/0/channel/0/raw.txt");
  for (const char* dir : {".", "digital-output", "digital-input/0", "analog-output/0/channel",
                          "analog-input/0/channel/3", "analog-input/000/channel/03"}) {
    EXPECT_EQ(times(dir), start) << dir;
  }
  // tar reads the whole tree (digital and analog) and compares each
  // directory's times before and after.
  const auto tar = Sh("tar -cf " + dir_ + "/tree.tar .");
  EXPECT_EQ(tar.err.find("changed as we read it"), std::string::npos) << tar.err;
  EXPECT_EQ(times("analog-output"), start);
}

}  // namespace
}  // namespace rackfs::e2e
