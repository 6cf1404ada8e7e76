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
#include "mounted_rack.h"

namespace rackfs::e2e {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ValuesTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!CanMount()) GTEST_SKIP() << "needs root and /dev/fuse";
    dir_ = testing_support::MakeTempDir("rackfs-values");
    transcript_ = dir_ + "/transcript";
  }
  void TearDown() override {
    for (testing_support::ChildProcess* process :
         {daemon_ ? &daemon_->Process() : nullptr, rack_ ? &rack_->Process() : nullptr}) {
      if (process != nullptr) {
        EXPECT_EQ(process->Stderr().find("Sanitizer"), std::string::npos) << process->Stderr();
      }
    }
    // The daemon first: its mount sits on the rack's bus files.
    daemon_.reset();
    rack_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // The rack (with its transcript) and the daemon over it; false, with the
  // failure reported, when either did not come up.
  bool Start(std::vector<std::string> rackOptions) {
    rackOptions.insert(rackOptions.end(), {"-t", transcript_});
    rack_ = std::make_unique<SimulatedRack>(dir_, rackOptions);
    if (!rack_->Started()) {
      ADD_FAILURE() << "rackfs-sim did not start: " << rack_->Process().Stderr();
      return false;
    }
    daemon_ = std::make_unique<Daemon>(dir_, *rack_);
    if (!daemon_->WaitCreated()) {
      ADD_FAILURE() << "rackfs did not mount: " << daemon_->Process().Stdout()
                    << daemon_->Process().Stderr();
      return false;
    }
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

  std::string dir_;
  std::string transcript_;
  std::unique_ptr<SimulatedRack> rack_;
  std::unique_ptr<Daemon> daemon_;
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
  ASSERT_TRUE(fd.valid()) << std::strerror(errno);
  char byte = 0;
  Control("set-levels 0 0xFF00");
  ASSERT_EQ(::pread(fd.get(), &byte, 1, 0), 1);
  EXPECT_EQ(byte, '\xFF');
  Control("set-levels 0 0x00FF");
  ASSERT_EQ(::pread(fd.get(), &byte, 1, 1), 1);
  EXPECT_EQ(byte, '\x00') << "the second byte of the first sample";
  ASSERT_EQ(::pread(fd.get(), &byte, 1, 0), 1);
  EXPECT_EQ(byte, '\x00') << "a fresh sample";
  ASSERT_EQ(::lseek(fd.get(), 1, SEEK_SET), 1);
  ASSERT_EQ(::read(fd.get(), &byte, 1), 1);
  EXPECT_EQ(byte, '\xFF');
}

TEST_F(ValuesTest, CatTakesOneSample) {
  if (!Start(kRack)) return;
  const std::string conversion0 = "bus=1 W48[01 C0 83] ok";
  const std::string code0 = "bus=1 W48[00] R48[7F FF] ok";
  const struct {
    const char* command;
    std::string out;
    std::vector<std::string> wire;
  } cases[] = {
      {"cat analog-input/0/channel/0/raw.txt", "32767\n", {conversion0, code0}},
      {"cat analog-input/0/channel/0/volts.bin", "\xA6\x9B\x44\x41", {conversion0, code0}},
      {"cat digital-input/0/state.txt", "1111111111111111\n", {"bus=2 R20[00 00] ok"}},
      {"cat analog-output/0/channel/0/raw.txt", "0\n", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Out(c.command), c.out) << c.command;
    EXPECT_EQ(NewWire(), c.wire) << c.command;
  }
}

}  // namespace
}  // namespace rackfs::e2e
