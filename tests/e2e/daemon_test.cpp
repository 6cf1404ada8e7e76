// The rackfs daemon end to end: started on the bus files of a simulated
// rack and used from a shell, as a person at the machine would use it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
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
using testing_support::IsMounted;
using testing_support::Lines;

// Digital outputs 0 and 2, digital input 1, analog output 0, analog input 0:
// every kind, and a gap in the outputs.
const std::vector<std::string> kMixedRack = {
    "-m", "digital-output 0",
    "-m", "digital-output 2",
    "-m", "digital-input 1 levels=0xFFFE",
    "-m", "analog-output 0",
    "-m", "analog-input 0 codes=32767,0,1,65535",
};

// Takes numbers because a string literal converted to a string ends at its first zero byte;
// Bytes({0, 0}) has a length of two.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (const int byte : bytes) text += static_cast<char>(byte);
  return text;
}

// The bytes are in the machine's own order. The literal bytes in the tables below have the lowest
// byte first, so both agree on a little-endian machine.
std::string FloatBytes(float value) {
  std::string text(sizeof value, '\0');
  std::memcpy(text.data(), &value, sizeof value);
  return text;
}

// Runs shell commands inside the mount and remembers how much of the daemon's standard error was
// already looked at, so that a test can tie each printed line to the step that caused it.
class DaemonTest : public RackAndDaemonTest {
 protected:
  DaemonTest() : RackAndDaemonTest("rackfs-e2e") {}

  bool Start(const std::vector<std::string>& rackOptions = kMixedRack) {
    return StartRackAndDaemon(rackOptions);
  }

  // The command runs only when the change of directory worked, so a missing mount cannot send its
  // writes to some other place.
  testing_support::RunResult Sh(const std::string& command) {
    // Paths in commands are relative to the mount.
    return Shell("cd " + daemon_->MountPoint() + " && " + command, dir_);
  }
  // A failed read is recorded but does not end the test: the caller still gets whatever came out
  // and compares it.
  std::string Cat(const std::string& path) {
    const auto result = Sh("cat " + path);
    EXPECT_EQ(result.exitStatus, 0) << path << ": " << result.err;
    return result.out;
  }
  // The lines the daemon wrote to standard error since the last call.
  std::vector<std::string> NewErrorLines() {
    const std::string err = daemon_->Process().Stderr();
    // The process hands back its whole standard error each time, so the part seen before is cut
    // off by length. A test can also call this and drop the result, to pass over the lines of its
    // set-up.
    const std::vector<std::string> fresh = Lines(err.substr(errorsSeen_));
    errorsSeen_ = err.size();
    return fresh;
  }
  // Reads the simulated rack's own account of its modules, which does not go through the daemon.
  // This is how a test tells a word that reached a module from one that the daemon merely
  // remembers.
  std::string RackStatus() {
    const auto result = Shell("cat " + rack_->ControlPath(), dir_);
    return result.out;
  }

  // Counted in bytes and not set back, so it holds for one daemon. The tests that start a second
  // daemon in the same fixture do not use NewErrorLines.
  size_t errorsSeen_ = 0;
};

// One entry of a long listing: type and permission bits, size.
struct Listed {
  std::string mode;
  long size;
  // Lets whole maps of entries be compared with one EXPECT_EQ.
  bool operator==(const Listed&) const = default;
};
using Listing = std::map<std::string, std::map<std::string, Listed>>;  // section → entries

// GoogleTest finds this by the argument's namespace and prints "drwxr-xr-x 0" instead of the raw
// bytes of the struct.
void PrintTo(const Listed& listed, std::ostream* out) {
  *out << listed.mode << " " << listed.size;
}

// A recursive listing gives each directory as a line with its path and a colon, then its total and
// its entries. Sections are keyed relative to the root: the root itself becomes ".", and
// "<root>/digital-output/0" becomes "digital-output/0".
Listing ParseLongListing(const std::string& text, const std::string& root) {
  Listing listing;
  std::string section;
  for (const std::string& line : Lines(text)) {
    if (line.empty() || line.starts_with("total ")) continue;
    if (line.back() == ':') {
      section = line.substr(0, line.size() - 1);
      section = section == root ? "." : section.substr(root.size() + 1);
      // Indexing alone creates the section, so an empty directory is listed too and can be told
      // from a missing one.
      listing[section];
      continue;
    }
    // mode links uid gid size seconds name
    std::istringstream fields(line);
    // Splitting at blanks works because the caller asks for numeric owners and for the time as one
    // number, which makes the name the seventh field. Links, owners and time are read just to get
    // past them.
    std::string mode, links, uid, gid, seconds, name;
    long size = -1;
    fields >> mode >> links >> uid >> gid >> size >> seconds >> name;
    listing[section][name] = {mode, size};
  }
  return listing;
}

// What the mixed rack must list, built from the rules of the tree.
Listing ExpectedMixedListing() {
  const Listed dir{"drwxr-xr-x", 0};
  // Inputs show write permission as well, although writing to them is refused;
  // ShellToolsSeeTheErrorsByName covers the refusal.
  const auto file = [](long size) { return Listed{"-rw-rw-rw-", size}; };
  Listing expected;
  // A directory per kind the simulated rack knows, empty unless below.
  for (const std::string& name : Lines(KindDirectoryListing())) {
    expected["."][name] = dir;
    // An empty section, matching what ParseLongListing makes of an empty directory.
    expected[name];
  }
  // For the digital files the size is the exact length: 16 digits and a newline make 17, 16 bits
  // make 2 bytes. For the analog text files it is a fixed 32, more than the content: "12.2880"
  // with its newline has 8 bytes.
  const struct {
    std::string kind;
    std::vector<int> modules;
    int channels;
    std::map<std::string, Listed> moduleFiles;
    std::map<std::string, Listed> channelFiles;
  } kinds[] = {
      {"digital-output",
       {0, 2},
       16,
       {{"state.txt", file(17)}, {"state.bin", file(2)}, {"channel", dir}},
       {{"state.txt", file(2)}, {"state.bin", file(1)}}},
      {"digital-input",
       {1},
       16,
       {{"state.txt", file(17)}, {"state.bin", file(2)}, {"channel", dir}},
       {{"state.txt", file(2)}, {"state.bin", file(1)}}},
      {"analog-output",
       {0},
       2,
       {{"channel", dir}},
       {{"volts.txt", file(32)},
        {"raw.txt", file(32)},
        {"volts.bin", file(4)},
        {"raw.bin", file(2)}}},
      {"analog-input",
       {0},
       4,
       {{"channel", dir}},
       {{"volts.txt", file(32)},
        {"raw.txt", file(32)},
        {"amps.txt", file(32)},
        {"volts.bin", file(4)},
        {"raw.bin", file(2)},
        {"amps.bin", file(4)}}},
  };
  for (const auto& kind : kinds) {
    // This reference is used again after other keys have been added to the same map. That works
    // because std::map does not move its elements; a container that does would leave it dangling.
    auto& modules = expected[kind.kind];
    for (const int module : kind.modules) {
      const std::string path = kind.kind + "/" + std::to_string(module);
      modules[std::to_string(module)] = dir;
      expected[path] = kind.moduleFiles;
      auto& channels = expected[path + "/channel"];
      for (int channel = 0; channel < kind.channels; ++channel) {
        channels[std::to_string(channel)] = dir;
        expected[path + "/channel/" + std::to_string(channel)] = kind.channelFiles;
      }
    }
  }
  return expected;
}

// Compares in both directions: what should be there and is not, and what is there and should not
// be.
TEST_F(DaemonTest, LongListingShowsTheModulesThatAnswered) {
  if (!Start()) return;
  // The C locale fixes the word "total", by which the parser knows the lines to skip.
  const auto result = Shell("LC_ALL=C ls -lnR --time-style=+%s " + daemon_->MountPoint(), dir_);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  const Listing listed = ParseLongListing(result.out, daemon_->MountPoint());
  const Listing expected = ExpectedMixedListing();
  // Section by section, so that a difference names its directory.
  std::set<std::string> sections;
  // Starts with every directory listed. The loop below strikes out the expected ones, so whatever
  // is left was not expected.
  for (const auto& [section, entries] : listed) sections.insert(section);
  for (const auto& [section, entries] : expected) {
    EXPECT_TRUE(sections.erase(section)) << "missing directory " << section;
    // A missing directory has been reported already, and at() would throw for it.
    if (listed.contains(section)) {
      EXPECT_EQ(listed.at(section), entries) << section;
    }
  }
  EXPECT_TRUE(sections.empty()) << "unexpected directories " << testing::PrintToString(sections);
}

// The content is a std::string and not a char pointer because the binary files hold zero bytes.
struct ContentCase {
  const char* path;
  std::string content;
};

TEST_F(DaemonTest, CatShowsEveryFileKind) {
  if (!Start()) return;
  // State texts put the highest channel first, so active input 0 is the last digit, while the
  // binary form has the low byte first. The voltages fit code * 12.288 / 32767: code 1 gives
  // 0.000375, shown as 0.0004, and 65535 gives 24.5764. The current is volts / 250 * 0.5, so
  // 12.288 V gives 0.024576, shown as 0.0246.
  const ContentCase cases[] = {
      // Outputs as the daemon's start-up left them: all off.
      {"digital-output/0/state.txt", "0000000000000000\n"},
      {"digital-output/0/state.bin", Bytes({0, 0})},
      {"digital-output/2/channel/15/state.txt", "0\n"},
      {"digital-output/2/channel/15/state.bin", Bytes({0})},
      // Line 0 pulled low on the wire: input 0 active.
      {"digital-input/1/state.txt", "0000000000000001\n"},
      {"digital-input/1/state.bin", Bytes({1, 0})},
      {"digital-input/1/channel/0/state.txt", "1\n"},
      {"digital-input/1/channel/0/state.bin", Bytes({1})},
      {"digital-input/1/channel/1/state.txt", "0\n"},
      // Never written: 0.
      {"analog-output/0/channel/1/raw.txt", "0\n"},
      {"analog-output/0/channel/1/volts.txt", "0.0000\n"},
      {"analog-output/0/channel/1/raw.bin", Bytes({0, 0})},
      {"analog-output/0/channel/1/volts.bin", Bytes({0, 0, 0, 0})},
      // A fresh conversion of each input's code.
      {"analog-input/0/channel/0/raw.txt", "32767\n"},
      {"analog-input/0/channel/0/raw.bin", Bytes({0xFF, 0x7F})},
      {"analog-input/0/channel/0/volts.txt", "12.2880\n"},
      {"analog-input/0/channel/0/volts.bin", Bytes({0xA6, 0x9B, 0x44, 0x41})},
      {"analog-input/0/channel/0/amps.txt", "0.0246\n"},
      {"analog-input/0/channel/0/amps.bin", FloatBytes(12.288f / 250 * 0.5f)},
      {"analog-input/0/channel/1/raw.txt", "0\n"},
      {"analog-input/0/channel/1/volts.txt", "0.0000\n"},
      {"analog-input/0/channel/2/volts.txt", "0.0004\n"},
      {"analog-input/0/channel/2/amps.txt", "0.0000\n"},
      {"analog-input/0/channel/3/raw.txt", "65535\n"},
      {"analog-input/0/channel/3/volts.txt", "24.5764\n"},
  };
  for (const ContentCase& c : cases) {
    EXPECT_EQ(Cat(c.path), c.content) << c.path;
  }
  // Reads that succeed must leave the console silent.
  EXPECT_EQ(NewErrorLines(), std::vector<std::string>{});
}

// Each row reads back through another file than the one it wrote, which shows that text, binary,
// module and channel files are views of one value.
struct WriteCase {
  const char* command;
  const char* readPath;
  std::string content;
};

// The rows build on each other, so their order matters. Digital output 0 goes from 0x0008 to
// 0x8001, and clearing channel 15 leaves 0x0001; digital output 2 goes from 0x0003 to 0x0002. The
// latches checked at the end are these last words.
TEST_F(DaemonTest, EchoAndPrintfWritesReachTheModules) {
  if (!Start()) return;
  // The analog output rows fit 4095 codes over 10 V with rounding to the nearest: 2048 reads as
  // 5.0012, 2.5 V is 1023.75 and becomes 1024, and 5 V is 2047.5 and becomes 2048.
  const WriteCase cases[] = {
      {"echo 1 > digital-output/0/channel/3/state.txt", "digital-output/0/state.txt",
       "0000000000001000\n"},
      {"printf '\\x01\\x80' > digital-output/0/state.bin", "digital-output/0/state.txt",
       "1000000000000001\n"},
      {"echo ' 0 ' > digital-output/0/channel/15/state.txt", "digital-output/0/state.bin",
       Bytes({0x01, 0x00})},
      {"echo 0000000000000011 > digital-output/2/state.txt", "digital-output/2/channel/1/state.txt",
       "1\n"},
      {"printf '\\x00' > digital-output/2/channel/0/state.bin", "digital-output/2/state.bin",
       Bytes({0x02, 0x00})},
      {"echo 2048 > analog-output/0/channel/0/raw.txt", "analog-output/0/channel/0/volts.txt",
       "5.0012\n"},
      {"echo 2.5 > analog-output/0/channel/1/volts.txt", "analog-output/0/channel/1/raw.txt",
       "1024\n"},
      {"printf '\\xff\\x0f' > analog-output/0/channel/0/raw.bin",
       "analog-output/0/channel/0/volts.txt", "10.0000\n"},
      {"printf '\\x00\\x00\\xa0\\x40' > analog-output/0/channel/0/volts.bin",
       "analog-output/0/channel/0/raw.txt", "2048\n"},
  };
  for (const WriteCase& c : cases) {
    const auto result = Sh(c.command);
    EXPECT_EQ(result.exitStatus, 0) << c.command << ": " << result.err;
    EXPECT_EQ(Cat(c.readPath), c.content) << c.command;
  }
  // The words reached the modules themselves, not only the daemon's view.
  const std::string status = RackStatus();
  EXPECT_NE(status.find("digital-output 0 bus=3 address=0x20 plugged latch=0x0001"),
            std::string::npos)
      << status;
  EXPECT_NE(status.find("digital-output 2 bus=3 address=0x22 plugged latch=0x0002"),
            std::string::npos)
      << status;
  // The last code written to each channel: 5 V as 2048 on channel 0 and 2.5 V as 1024 on channel
  // 1.
  EXPECT_NE(status.find("analog-output 0 bus=1 address=0x58 plugged codes=2048,1024"),
            std::string::npos)
      << status;
}

TEST_F(DaemonTest, DdReadsAtOffsetsAndWritesOnlyAtTheStart) {
  if (!Start()) return;
  // Sets the word to 0x8001, whose text is "1000000000000001" and a newline. Five bytes from
  // offset 12 are therefore "0001" and the newline, and offset 17 is the end of the file.
  ASSERT_EQ(Sh("printf '\\x01\\x80' > digital-output/0/state.bin").exitStatus, 0);
  EXPECT_EQ(Sh("dd if=digital-output/0/state.txt bs=1 skip=12 count=5 status=none").out, "0001\n");
  EXPECT_EQ(Sh("dd if=digital-output/0/state.txt bs=4 skip=1 count=1 status=none").out, "0000");
  EXPECT_EQ(Sh("dd if=digital-output/0/state.txt bs=1 skip=17 status=none").out, "");
  EXPECT_EQ(Sh("dd if=analog-input/0/channel/0/raw.bin bs=1 skip=1 status=none").out,
            Bytes({0x7F}));

  // Without notrunc, dd would also truncate the file; with it, the write and its offset are what
  // is tested. Channel 4 turns 0x8001 into 0x8011.
  const auto atStart =
      Sh("printf 1 | dd of=digital-output/0/channel/4/state.txt conv=notrunc status=none");
  EXPECT_EQ(atStart.exitStatus, 0) << atStart.err;
  EXPECT_EQ(Cat("digital-output/0/state.txt"), "1000000000010001\n");
  // The byte itself would be a valid value. It is the offset of 1 that gets it refused, and
  // channel 5 must stay off.
  const auto later =
      Sh("printf 1 | dd of=digital-output/0/channel/5/state.txt bs=1 seek=1 conv=notrunc "
         "status=none");
  EXPECT_NE(later.exitStatus, 0);
  EXPECT_NE(later.err.find("Invalid argument"), std::string::npos) << later.err;
  EXPECT_EQ(Cat("digital-output/0/state.txt"), "1000000000010001\n");
}

TEST_F(DaemonTest, StatTimesFollowWritesAndTouch) {
  // Taken ahead of the start, so that the daemon's start time must lie between this and the
  // present.
  const std::time_t before = std::time(nullptr);
  if (!Start()) return;
  const std::string file = "analog-output/0/channel/0/raw.txt";
  const auto seconds = [&](const std::string& path) {
    return std::stol(Sh("stat -c %Y " + path).out);
  };
  // Files start with the daemon's start time.
  EXPECT_GE(seconds(file), before);
  EXPECT_LE(seconds(file), std::time(nullptr));

  // A time long past cannot be mistaken for one that the daemon sets by itself.
  ASSERT_EQ(Sh("touch -d @1000000000 " + file).exitStatus, 0);
  EXPECT_EQ(seconds(file), 1000000000);
  // 5000 is above the largest code, 4095. The shell also opens the file for truncation before echo
  // writes, and that must not touch the time either.
  EXPECT_NE(Sh("echo 5000 > " + file).exitStatus, 0);
  EXPECT_EQ(seconds(file), 1000000000) << "a refused write leaves the time";
  ASSERT_EQ(Sh("echo 100 > " + file).exitStatus, 0);
  EXPECT_GE(seconds(file), before) << "a write sets the time";
  EXPECT_NE(seconds("analog-output/0/channel/0/raw.bin"), 1000000000) << "times are per path";

  // An input refuses a new time even from the user who has just set one on an output.
  const auto input = Sh("touch -d @1000000000 digital-input/1/state.txt");
  EXPECT_NE(input.exitStatus, 0);
  EXPECT_NE(input.err.find("Permission denied"), std::string::npos) << input.err;
}

// As for any file: another user may set a file's times to now (the files
// are writable by all) but not to a time of their own choosing.
TEST_F(DaemonTest, OnlyTheOwnerSetsAGivenTime) {
  if (!Start()) return;
  // The mount reachable by an unprivileged user.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  const std::string file = daemon_->Path("digital-output/0/channel/1/state.txt");
  // Runs a command as user and group 65534 without further groups. Changing the user this way
  // needs privileges, so the test has to run with them.
  const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups -- ";
  const auto seconds = [&] { return std::stol(Shell("stat -c %Y " + file, dir_).out); };
  const struct {
    std::string command;
    int status;
    long time;  // afterwards; 0: about now
  } cases[] = {
      {"touch -d @1000000000 " + file, 0, 1000000000},
      {nobody + "touch -d @2000000000 " + file, 1, 1000000000},
      {nobody + "touch -m -d @2000000000 " + file, 1, 1000000000},
      {nobody + "touch " + file, 0, 0},
  };
  // The order matters: the first row sets the time that the two refused rows must leave alone, and
  // the last one, by the other user, replaces it with the present.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto result = Shell(c.command, dir_);
    EXPECT_EQ(result.exitStatus, c.status) << result.err;
    if (c.status != 0) {
      // Not the "Permission denied" that an input file gives: the other user may write this file
      // but does not own it.
      EXPECT_NE(result.err.find("Operation not permitted"), std::string::npos) << result.err;
    }
    if (c.time != 0) {
      EXPECT_EQ(seconds(), c.time);
    } else {
      // A wide margin for a slow machine, yet far from the 1000000000 that a touch without effect
      // would leave.
      EXPECT_NEAR(seconds(), std::time(nullptr), 60);
    }
  }
}

// The message is the system's text for the error number, as the shell or the tool prints it, so
// each row checks which error the daemon chose and not just that it failed.
struct ErrorCase {
  const char* command;
  const char* message;
};

TEST_F(DaemonTest, ShellToolsSeeTheErrorsByName) {
  if (!Start()) return;
  // The refused values miss by form or by range: "01" has 2 digits where the module's text has 16,
  // "abc" is 3 bytes for a 2-byte file, 4096 is one above the largest code, and 12 is above 10 V.
  // A name that is not in the tree cannot be created either, and the error is that of a missing
  // file.
  const ErrorCase cases[] = {
      {"echo 1 > digital-input/1/state.txt", "Permission denied"},
      {"echo 1 > digital-input/1/channel/0/state.bin", "Permission denied"},
      {"echo 1 > analog-input/0/channel/0/raw.txt", "Permission denied"},
      {"echo 2 > digital-output/0/channel/0/state.txt", "Invalid argument"},
      {"echo 01 > digital-output/0/state.txt", "Invalid argument"},
      {"printf 'abc' > digital-output/0/state.bin", "Invalid argument"},
      {"echo 4096 > analog-output/0/channel/0/raw.txt", "Invalid argument"},
      {"echo 12 > analog-output/0/channel/0/volts.txt", "Invalid argument"},
      {"echo nan > analog-output/0/channel/0/volts.txt", "Invalid argument"},
      {"cat digital-output/7/state.txt", "No such file or directory"},
      {"cat digital-input/0/state.txt", "No such file or directory"},
      {"cat digital-output/0/channel/16/state.txt", "No such file or directory"},
      {"cat analog-output/0/channel/0/amps.txt", "No such file or directory"},
      {"echo 1 > digital-output/0/channel/0/new.txt", "No such file or directory"},
      {"ls analog-input/1", "No such file or directory"},
      {"cat digital-output/0", "Is a directory"},
      {"cat digital-output/0/channel", "Is a directory"},
  };
  for (const ErrorCase& c : cases) {
    const auto result = Sh(c.command);
    EXPECT_NE(result.exitStatus, 0) << c.command;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.command << ": " << result.err;
  }
  // Refused values are the caller's mistake: nothing on the daemon's console.
  EXPECT_EQ(NewErrorLines(), std::vector<std::string>{});
  // Several rows aimed at this module, which started with all outputs off; no part of a refused
  // value may have come through.
  EXPECT_EQ(Cat("digital-output/0/state.txt"), "0000000000000000\n");
}

// Changes the rack between two reads of the same descriptor. The second read shows the new value
// only if it goes to the module again, so content kept by the kernel or taken at open time would
// fail here.
TEST_F(DaemonTest, FileKeptOpenGivesANewSampleOnEveryRead) {
  if (!Start()) return;
  const struct {
    const char* path;
    const char* change;
    std::string first;
    std::string second;
  } cases[] = {
      {"analog-input/0/channel/0/raw.txt", "set-code 0 0 1234\n", "32767\n", "1234\n"},
      {"analog-input/0/channel/1/volts.txt", "set-volts 0 1 5.0\n", "0.0000\n", "5.0000\n"},
      {"digital-input/1/state.txt", "set-levels 1 0x7FFF\n", "0000000000000001\n",
       "1000000000000000\n"},
  };
  for (const auto& c : cases) {
    // Opened once per row and closed at its end; both samples go through this descriptor.
    const UniqueFd fd(::open(daemon_->Path(c.path).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid()) << c.path << ": " << std::strerror(errno);
    const auto sample = [&] {
      char buffer[64];
      // Reading at offset 0 begins at the start each time without a seek. A plain second read
      // would carry on at the end of the first and return nothing.
      const ssize_t n = ::pread(fd.Get(), buffer, sizeof buffer, 0);
      // An error becomes text, so that a failed comparison shows its cause.
      return n < 0 ? std::string("error: ") + std::strerror(errno) : std::string(buffer, n);
    };
    EXPECT_EQ(sample(), c.first) << c.path;
    ASSERT_EQ(rack_->Control(c.change), 0) << c.change;
    EXPECT_EQ(sample(), c.second) << c.path;
  }
}

TEST_F(DaemonTest, UnpluggedModuleFailsReadsAndWritesAndRecoversWhenPluggedBack) {
  if (!Start()) return;
  // Channel 2 is on before the module goes. It serves as the mark of the old state, which must not
  // return with the module.
  ASSERT_EQ(Sh("echo 1 > digital-output/0/channel/2/state.txt").exitStatus, 0);
  // Passes over anything printed so far, so that the counts below belong to one step each.
  NewErrorLines();

  ASSERT_EQ(rack_->Control("unplug digital-output 0\nunplug digital-input 1\n"), 0);
  // A module that does not answer has no state to show: the read fails.
  auto read = Sh("cat digital-output/0/state.txt");
  EXPECT_NE(read.exitStatus, 0);
  EXPECT_EQ(read.out, "");
  EXPECT_NE(read.err.find("Input/output error"), std::string::npos) << read.err;
  auto lines = NewErrorLines();
  // One failed read, one line: the daemon names the module on its console while the caller gets
  // just the error number.
  ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("I2C read failed for digital-output 0: ")) << lines[0];

  read = Sh("cat digital-input/1/channel/0/state.bin");
  EXPECT_NE(read.exitStatus, 0);
  EXPECT_NE(read.err.find("Input/output error"), std::string::npos) << read.err;
  lines = NewErrorLines();
  ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("I2C read failed for digital-input 1: ")) << lines[0];

  // A write to one channel names the channel in its line; the reads above name the module alone,
  // even the read of a channel file.
  const auto write = Sh("echo 1 > digital-output/0/channel/5/state.txt");
  EXPECT_NE(write.exitStatus, 0);
  EXPECT_NE(write.err.find("Input/output error"), std::string::npos) << write.err;
  lines = NewErrorLines();
  ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("I2C write failed for digital-output 0 channel 5: "))
      << lines[0];

  // Plugged back in, the module is powered up fresh; the daemon sets it up
  // again with its next operation.
  ASSERT_EQ(rack_->Control("plug digital-output 0\nplug digital-input 1\n"), 0);
  // After the plain plug the module has lost its outputs, so channel 5 alone is on afterwards. If
  // the daemon wrote its remembered word, channel 2 would be on as well and the text would end in
  // 100100.
  const auto again = Sh("echo 1 > digital-output/0/channel/5/state.txt");
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_EQ(Cat("digital-output/0/state.txt"), "0000000000100000\n");
  EXPECT_EQ(Cat("digital-input/1/state.txt"), "0000000000000001\n");
  EXPECT_EQ(NewErrorLines(), std::vector<std::string>{});
}

TEST_F(DaemonTest, AnalogOutputWriteFailureIsReportedAndLeavesTheValue) {
  if (!Start()) return;
  ASSERT_EQ(Sh("echo 100 > analog-output/0/channel/1/raw.txt").exitStatus, 0);
  // Bus 1 and address 0x58 are those of analog output 0, as the rack's status shows them. The
  // failure is used up by the next write, since the one at the end of the test succeeds with no
  // further command to the rack.
  ASSERT_EQ(rack_->Control("fail 1 0x58 1 EREMOTEIO\n"), 0);
  const auto write = Sh("echo 200 > analog-output/0/channel/1/raw.txt");
  EXPECT_NE(write.exitStatus, 0);
  // The bus's own error, EREMOTEIO, reaches the caller as a plain EIO.
  EXPECT_NE(write.err.find("Input/output error"), std::string::npos) << write.err;
  const auto lines = NewErrorLines();
  ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("I2C write failed for analog-output 0 channel 1: ")) << lines[0];
  // The refused 200 must not show up as the channel's value: the module still puts out 100.
  EXPECT_EQ(Cat("analog-output/0/channel/1/raw.txt"), "100\n");
  ASSERT_EQ(Sh("echo 200 > analog-output/0/channel/1/raw.txt").exitStatus, 0);
  EXPECT_EQ(Cat("analog-output/0/channel/1/raw.txt"), "200\n");
}

// The lines go by address first and by kind within it, 32 in all. FullRackOptions names the
// modules by kind first, so the expected order has to come from the daemon's search and not from
// the order of the options.
std::string FullRackStartup() {
  std::string lines;
  for (int index = 0; index < 8; ++index) {
    for (const char* kind : {"digital output", "digital input", "analog output", "analog input"}) {
      lines += std::string("Found ") + kind + " module at address " + std::to_string(index) + ".\n";
    }
  }
  return lines;
}

std::vector<std::string> FullRackOptions() {
  std::vector<std::string> options;
  for (const char* kind : {"digital-output", "digital-input", "analog-output", "analog-input"}) {
    for (int index = 0; index < 8; ++index) {
      options.insert(options.end(), {"-m", std::string(kind) + " " + std::to_string(index)});
    }
  }
  return options;
}

// Compares the whole of both outputs, so an extra line fails as much as a missing one. An empty
// rack is reported on standard error, yet the mount is still created and announced.
TEST_F(DaemonTest, StartupReportsEveryModuleFoundThenTheMount) {
  const struct {
    const char* name;
    std::vector<std::string> rack;
    std::string found;
    std::string err;
  } cases[] = {
      {"full", FullRackOptions(), FullRackStartup(), ""},
      {"empty", {"--empty"}, "", "No module answered on any of the three I2C buses.\n"},
      {"mixed", kMixedRack,
       "Found digital output module at address 0.\n"
       "Found analog output module at address 0.\n"
       "Found analog input module at address 0.\n"
       "Found digital input module at address 1.\n"
       "Found digital output module at address 2.\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!Start(c.rack)) return;
    EXPECT_EQ(daemon_->Process().Stdout(),
              c.found + "Created filesystem at " + daemon_->MountPoint() + ".\n");
    EXPECT_EQ(daemon_->Process().Stderr(), c.err);
    // The daemon goes before the rack, because the buses it holds open are files in the rack's
    // mount. Both have to be gone before the next case starts its own pair.
    daemon_.reset();
    rack_.reset();
  }
}

// A program the daemon's user starts from a hook or a helper must not
// inherit the buses: each bus descriptor is closed on exec.
TEST_F(DaemonTest, BusDescriptorsAreClosedOnExec) {
  if (!Start()) return;
  const std::string process = "/proc/" + std::to_string(daemon_->Process().pid());
  // Collects the buses seen. Without the comparison at the end, a daemon with no bus open would
  // pass, as the loop would have nothing to check.
  std::set<std::string> buses;
  for (const auto& entry : std::filesystem::directory_iterator(process + "/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    // A descriptor may be closed between the listing and the reading of its link, which is no
    // failure. Of the others, those that lead to the rack's buses count.
    if (error || target.rfind(rack_->MountPoint() + "/i2c-", 0) != 0) continue;
    buses.insert(target);
    std::ifstream info(process + "/fdinfo/" + entry.path().filename().string());
    std::string line;
    // Stays 0 when no flags line is found, and the check below then fails.
    unsigned long flags = 0;
    while (std::getline(info, line)) {
      // The kernel prints the flags in octal, and close-on-exec is among them.
      if (line.rfind("flags:", 0) == 0) flags = std::stoul(line.substr(6), nullptr, 8);
    }
    EXPECT_NE(flags & O_CLOEXEC, 0u) << target;
  }
  EXPECT_EQ(buses, (std::set<std::string>{rack_->Bus(1), rack_->Bus(2), rack_->Bus(3)}));
}

// The directories of the kinds do not depend on modules being found: each is there, and the one
// without modules lists as empty, not as an error.
TEST_F(DaemonTest, EmptyRackStillMountsEveryKind) {
  if (!Start({"--empty"})) return;
  EXPECT_EQ(Sh("ls").out, KindDirectoryListing());
  EXPECT_EQ(Sh("ls digital-output").out, "");
}

struct StopCase {
  const char* name;
  int signal;      // 0: umount from outside
  int exitStatus;  // -1: ended by the signal
  // Whether the daemon reports the unmounting on standard output; it does so when it takes the
  // mount down itself.
  bool unmountedLine;
};

void PrintTo(const StopCase& c, std::ostream* out) {
  *out << c.name;
}

class DaemonStopTest : public DaemonTest, public testing::WithParamInterface<StopCase> {};

// Ends the daemon in one of three ways and checks how the process ended, that its mount is gone,
// and that the rack's mount is still there.
TEST_P(DaemonStopTest, LeavesNoMountBehind) {
  if (!Start()) return;
  const std::string mount = daemon_->MountPoint();
  // No signal has the number 0, so it is free to stand for the unmount from outside.
  if (GetParam().signal != 0) {
    daemon_->Process().Signal(GetParam().signal);
  } else {
    const auto result = Shell("umount " + mount, dir_);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
  }
  ASSERT_TRUE(daemon_->Process().Wait(10s));
  // After an interrupt the process ends by the signal itself, so whoever started it sees the
  // interruption; a termination request ends in an ordinary exit with status 8.
  if (GetParam().exitStatus < 0) {
    EXPECT_EQ(daemon_->Process().TermSignal(), GetParam().signal);
  } else {
    EXPECT_EQ(daemon_->Process().ExitStatus(), GetParam().exitStatus);
  }
  EXPECT_FALSE(IsMounted(mount));
  const bool unmounted =
      daemon_->Process().Stdout().find("Unmounted " + mount + ".\n") != std::string::npos;
  EXPECT_EQ(unmounted, GetParam().unmountedLine) << daemon_->Process().Stdout();
  // The rack is untouched by the daemon's end.
  EXPECT_TRUE(IsMounted(rack_->MountPoint()));
}

// The generator turns each case's name into the end of the test's name, so GoogleTest allows just
// letters, digits and underscores in it.
INSTANTIATE_TEST_SUITE_P(Daemon, DaemonStopTest,
                         testing::Values(StopCase{"Interrupt", SIGINT, -1, true},
                                         StopCase{"Terminate", SIGTERM, 8, true},
                                         StopCase{"ExternalUnmount", 0, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The service manager's socket, made by the test: the datagrams the daemon
// sends to it, each read within a bounded time.
class NotifySocket {
 public:
  // Binding creates the socket's file, so the object has to exist before the daemon starts and
  // looks for it. A failure is kept for Bound, as a constructor cannot use the ASSERT macros.
  explicit NotifySocket(const std::string& path) : path_(path) {
    // A datagram socket keeps messages apart: each recv returns one whole notification, however
    // many are waiting.
    fd_.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = fd_.Valid() &&
             ::bind(fd_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  bool Bound() const { return bound_; }
  // The next datagram, or nothing within `timeout`.
  std::optional<std::string> Next(std::chrono::milliseconds timeout = 10s) {
    pollfd ready{fd_.Get(), POLLIN, 0};
    // Waiting here first is what bounds the time, since recv on this socket would block for as
    // long as nothing arrives.
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char buffer[4096];
    const ssize_t got = ::recv(fd_.Get(), buffer, sizeof buffer, 0);
    if (got < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(got));
  }

 private:
  std::string path_;
  UniqueFd fd_;
  bool bound_ = false;
};

// Under a service manager: READY=1 once the tree answers, with the modules
// found, then a WATCHDOG=1 a third of the interval apart while the session
// answers, STOPPING=1 when it stops. Without a watchdog interval for this
// process (another WATCHDOG_PID), READY=1 alone.
TEST_F(DaemonTest, TellsTheServiceManagerWhenReadyAliveAndStopping) {
  for (const bool pinged : {true, false}) {
    SCOPED_TRACE(pinged ? "watchdog" : "watchdog of another process");
    // Each round has a path of its own, because the file of the first socket stays behind and
    // binding to an existing path fails.
    NotifySocket manager(dir_ + "/notify-" + std::to_string(pinged));
    ASSERT_TRUE(manager.Bound());
    ::setenv("NOTIFY_SOCKET", (dir_ + "/notify-" + std::to_string(pinged)).c_str(), 1);
    ::setenv("WATCHDOG_USEC", "300000", 1);
    ::setenv("WATCHDOG_PID", pinged ? "" : "1", 1);
    // The daemon's process number is not known before it starts, so the variable is removed for
    // the round with pings; the interval then applies to whichever process gets it.
    if (pinged) ::unsetenv("WATCHDOG_PID");
    // The daemon inherits the variables as it starts. The result is checked only after they are
    // removed, since a failed assertion would leave the test with them still set for the tests
    // that follow.
    const bool started = Start();
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ::unsetenv("WATCHDOG_PID");
    ASSERT_TRUE(started);
    const std::optional<std::string> ready = manager.Next();
    ASSERT_TRUE(ready.has_value());
    // Sent only once the tree answers.
    EXPECT_EQ(Sh("ls").out, KindDirectoryListing());
    // The modules appear by kind, with the addresses found behind each kind, so the gap in the
    // outputs shows as "0 2".
    EXPECT_EQ(*ready, "READY=1\nSTATUS=Serving " + daemon_->MountPoint() +
                          ": digital-output 0 2, digital-input 1, analog-output 0, analog-input 0");
    if (pinged) {
      // The interval of 300000 microseconds makes a ping due every 100 ms; the long default wait
      // of Next only matters when one fails to come.
      for (int ping = 0; ping < 3; ++ping) EXPECT_EQ(manager.Next(), "WATCHDOG=1") << ping;
    }
    daemon_->Process().Signal(SIGTERM);
    ASSERT_TRUE(daemon_->Process().Wait(10s));
    EXPECT_EQ(daemon_->Process().ExitStatus(), 8);
    // Pings sent before the stop may still be waiting in the socket, so the messages are read
    // until none comes and the last one counts. With no message at all this stays empty and the
    // comparison fails.
    std::optional<std::string> last;
    while (const std::optional<std::string> next = manager.Next(pinged ? 1s : 3s)) last = next;
    EXPECT_EQ(last, "STOPPING=1");
    daemon_.reset();
    rack_.reset();
  }
}

}  // namespace
}  // namespace rackfs::e2e
