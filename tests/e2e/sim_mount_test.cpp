// rackfs-sim through its mount, as clients that know nothing of it see it:
// raw i2c-dev requests from this process, the stock i2c tools, a shell on
// the control file, and every way the server stops.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "emulation.h"
#include "mounted_rack.h"

namespace rackfs::e2e {
namespace {

using namespace std::chrono_literals;
using testing_support::IsMounted;

// A file that cannot be opened yields an empty string, not an error, so callers notice it only as
// text missing from their searches.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Fixture owning one temporary directory and the server mounted in it. A test calls Start first
// and then reaches the buses through OpenBus, which dereferences rack_.
class SimMountTest : public testing::Test {
 protected:
  void SetUp() override {
    RACKFS_SKIP_UNDER_EMULATION(testing_support::kStartsTargetPrograms);
    if (!CanMount()) GTEST_SKIP() << "needs root and /dev/fuse";
    dir_ = testing_support::MakeTempDir("rackfs-sim-mount");
  }
  // Runs after a skipped SetUp too, when rack_ is null and dir_ is empty, hence both checks. The
  // server has to go before the directory, since its mount lies inside.
  void TearDown() override {
    if (rack_ != nullptr) {
      // Sanitizer builds report from the server's own process.
      EXPECT_EQ(rack_->Process().Stderr().find("Sanitizer"), std::string::npos)
          << rack_->Process().Stderr();
    }
    rack_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // A failed start is reported here without ending the test, as a function that returns a value
  // cannot use ASSERT_TRUE. Callers therefore look at Started() again and return.
  SimulatedRack& Start(const std::vector<std::string>& options) {
    rack_ = std::make_unique<SimulatedRack>(dir_, options);
    EXPECT_TRUE(rack_->Started()) << rack_->Process().Stderr();
    return *rack_;
  }

  // The caller owns the descriptor. Tests keep it in a local variable, so it is closed before
  // TearDown stops the server and no open file holds the mount busy.
  UniqueFd OpenBus(int number) const {
    UniqueFd fd(::open(rack_->Bus(number).c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_TRUE(fd.valid()) << std::strerror(errno);
    return fd;
  }

  std::string dir_;
  std::unique_ptr<SimulatedRack> rack_;
};

// The result of ioctl(2) as the caller sees it: the value, or -errno.
int Ioctl(int fd, unsigned long request, unsigned long argument) {
  // Folding errno into the result lets a test compare one number: 2 for two messages transferred,
  // -EREMOTEIO for an address that does not answer.
  const int result = ::ioctl(fd, request, argument);
  return result < 0 ? -errno : result;
}

// Returns the number of messages carried out, or -errno. The messages hold bare pointers, so the
// byte vectors behind them must outlive the call and keep their size; reads fill those vectors in
// place.
int ReadWrite(int fd, std::vector<i2c_msg>& messages) {
  i2c_rdwr_ioctl_data request{messages.data(), static_cast<uint32_t>(messages.size())};
  return Ioctl(fd, I2C_RDWR, reinterpret_cast<unsigned long>(&request));
}

TEST_F(SimMountTest, BusFilesAreRegularFilesBesideTheControlFile) {
  if (!Start({}).Started()) return;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(rack_->MountPoint())) {
    names.push_back(entry.path().filename());
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
  }
  // Directory iteration has no specified order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"control", "i2c-1", "i2c-2", "i2c-3"}));
  struct stat attributes {};
  ASSERT_EQ(::stat(rack_->Bus(1).c_str(), &attributes), 0);
  // Comparing the whole mode checks the file type and the permission bits at once.
  EXPECT_EQ(attributes.st_mode, S_IFREG | 0666);
}

// Walks one open bus file through good requests, then refused ones, then plain reads and writes.
// The order matters: the later plain read expects a module whose lines were already made outputs
// here.
TEST_F(SimMountTest, RequestsFromAnotherProcessAnswerAsI2cDev) {
  if (!Start({"-m", "digital-output 0", "-m", "digital-input 1 levels=0xFFFE"}).Started()) return;
  const UniqueFd outputs = OpenBus(3);
  const UniqueFd inputs = OpenBus(2);

  unsigned long functionality = 0;
  EXPECT_EQ(Ioctl(outputs.get(), I2C_FUNCS, reinterpret_cast<unsigned long>(&functionality)), 0);
  EXPECT_NE(functionality & I2C_FUNC_I2C, 0u);

  // Lines made outputs, a word written, the word read back.
  std::vector<uint8_t> direction{0x00, 0x00, 0x00};
  // The first byte selects the register and the next two are its data; sending 0x12 alone, as
  // `pointer` does, selects the register for a following read.
  std::vector<uint8_t> set{0x12, 0x01, 0x80};
  std::vector<uint8_t> pointer{0x12};
  std::vector<uint8_t> readBack(2);
  std::vector<i2c_msg> write{{0x20, 0, 3, direction.data()}, {0x20, 0, 3, set.data()}};
  EXPECT_EQ(ReadWrite(outputs.get(), write), 2);
  // Both messages travel in one request, so the pointer write and the read that depends on it
  // cannot be separated by another caller.
  std::vector<i2c_msg> read{{0x20, 0, 1, pointer.data()}, {0x20, I2C_M_RD, 2, readBack.data()}};
  EXPECT_EQ(ReadWrite(outputs.get(), read), 2);
  EXPECT_EQ(readBack, (std::vector<uint8_t>{0x01, 0x80}));

  std::vector<uint8_t> levels(2);
  std::vector<i2c_msg> sample{{0x21, I2C_M_RD, 2, levels.data()}};
  EXPECT_EQ(ReadWrite(inputs.get(), sample), 1);
  // Words travel low byte first: levels=0xFFFE arrives as 0xFE, then 0xFF.
  EXPECT_EQ(levels, (std::vector<uint8_t>{0xFE, 0xFF}));

  std::vector<i2c_msg> absent{{0x27, 0, 1, pointer.data()}};
  EXPECT_EQ(ReadWrite(outputs.get(), absent), -EREMOTEIO);
  // One more than the 42 messages i2c-dev takes in a request. The 8193 bytes below are likewise
  // one past its limit of 8192 for a message.
  std::vector<i2c_msg> tooMany(43, i2c_msg{0x20, 0, 1, pointer.data()});
  EXPECT_EQ(ReadWrite(outputs.get(), tooMany), -EINVAL);
  std::vector<uint8_t> huge(8193);
  std::vector<i2c_msg> tooLong{{0x20, 0, 8193, huge.data()}};
  EXPECT_EQ(ReadWrite(outputs.get(), tooLong), -EINVAL);
  // The argument 16 is taken as a pointer into the unmapped first page, so fetching the request
  // structure fails. The next line sends a request number i2c-dev does not have, and the one after
  // an address above the 7-bit maximum of 0x7F.
  EXPECT_EQ(Ioctl(outputs.get(), I2C_RDWR, 16), -EFAULT);
  EXPECT_EQ(Ioctl(outputs.get(), 0x0799, 0), -ENOTTY);
  EXPECT_EQ(Ioctl(outputs.get(), I2C_SLAVE, 0x80), -EINVAL);

  // Plain read and write after choosing the address, as the tools do.
  ASSERT_EQ(Ioctl(outputs.get(), I2C_SLAVE, 0x20), 0);
  EXPECT_EQ(::write(outputs.get(), set.data(), 3), 3);
  EXPECT_EQ(::write(outputs.get(), pointer.data(), 1), 1);
  // Cleared because the earlier transfer left the same two bytes here, which would hide a read
  // that stored nothing.
  std::fill(readBack.begin(), readBack.end(), 0);
  EXPECT_EQ(::read(outputs.get(), readBack.data(), 2), 2);
  EXPECT_EQ(readBack, (std::vector<uint8_t>{0x01, 0x80}));
  // Choosing an address succeeds even when nothing sits there; the error appears only with the
  // first transfer.
  ASSERT_EQ(Ioctl(outputs.get(), I2C_SLAVE_FORCE, 0x25), 0);
  EXPECT_EQ(::read(outputs.get(), readBack.data(), 2), -1);
  EXPECT_EQ(errno, EREMOTEIO);
}

TEST_F(SimMountTest, ConcurrentCallersReachTheirOwnMemory) {
  // Every request names the calling thread; a mix-up of callers would copy
  // one thread's words into another's buffers.
  if (!Start({"-m", "digital-output 0", "-m", "digital-output 1", "-m", "digital-output 2", "-m",
              "digital-output 3"})
           .Started()) {
    return;
  }
  std::vector<std::thread> threads;
  // Shared by the four threads, so it is atomic. The threads count mismatches and the test checks
  // the total after joining them.
  std::atomic<int> failures{0};
  for (uint16_t module = 0; module < 4; ++module) {
    // The module number is captured by value because the loop changes it while threads start. The
    // rest is captured by reference, which holds since every thread is joined before the function
    // returns.
    threads.emplace_back([&, module] {
      const UniqueFd fd(::open(rack_->Bus(3).c_str(), O_RDWR | O_CLOEXEC));
      const auto address = static_cast<uint16_t>(0x20 + module);
      std::vector<uint8_t> direction{0x00, 0x00, 0x00};
      std::vector<i2c_msg> setup{{address, 0, 3, direction.data()}};
      if (ReadWrite(fd.get(), setup) != 1) ++failures;
      for (int round = 0; round < 100; ++round) {
        // The module fills the top four bits and the round, at most 99, stays below them, so no
        // two threads send the same word. Module 3 in round 5 gives 0x3005, sent as 0x05, 0x30.
        const auto word = static_cast<uint16_t>(module << 12 | round);
        std::vector<uint8_t> set{0x12, static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
        std::vector<uint8_t> pointer{0x12};
        std::vector<uint8_t> readBack(2);
        // Set, pointer and read form one request that must answer 3. The read then has to return
        // the word from this very round.
        std::vector<i2c_msg> messages{{address, 0, 3, set.data()},
                                      {address, 0, 1, pointer.data()},
                                      {address, I2C_M_RD, 2, readBack.data()}};
        if (ReadWrite(fd.get(), messages) != 3 || readBack[0] != set[1] || readBack[1] != set[2]) {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
}

// The tools take a bus number and open /dev/i2c-N: each test links numbers
// of its own to the bus files (ctest runs tests side by side), and removes
// the links whatever becomes of the test.
class I2cToolsTest : public SimMountTest {
 protected:
  // A skip inside the base SetUp returns only from that function, so it is tested again here;
  // otherwise the shell would be run with an empty dir_.
  void SetUp() override {
    SimMountTest::SetUp();
    if (IsSkipped()) return;
    if (Shell("command -v i2ctransfer && command -v i2cdetect", dir_).exitStatus != 0) {
      GTEST_SKIP() << "needs i2ctransfer and i2cdetect";
    }
  }
  // Links go first, while the server is still up. symlink_status looks at the link itself, so one
  // whose target has vanished is still found, and anything that is not a link is left alone.
  void TearDown() override {
    for (const std::string& link : links_) {
      if (std::filesystem::is_symlink(std::filesystem::symlink_status(link))) {
        std::filesystem::remove(link);
      }
    }
    SimMountTest::TearDown();
  }
  // Links /dev/i2c-<first> to bus 1, the next numbers to buses 2 and 3.
  bool LinkBuses(int first) {
    // With first = 91 the links are i2c-91, i2c-92 and i2c-93 for buses 1, 2 and 3. The rack must
    // be running, as the targets come from it.
    for (int bus = 1; bus <= 3; ++bus) {
      const std::string link = "/dev/i2c-" + std::to_string(first + bus - 1);
      const auto status = std::filesystem::symlink_status(link);
      if (std::filesystem::exists(status) && !std::filesystem::is_symlink(status)) {
        ADD_FAILURE() << link << " is a real device on this machine";
        return false;
      }
      // Recorded before the link is made, so TearDown also removes the links of a loop that
      // stopped half-way.
      links_.push_back(link);
      std::filesystem::remove(link);  // a link left by a killed run
      std::filesystem::create_symlink(rack_->Bus(bus), link);
    }
    return true;
  }
  testing_support::RunResult Tool(const std::string& command) { return Shell(command, dir_); }

  std::vector<std::string> links_;
};

TEST_F(I2cToolsTest, TransferWritesAndReadsBackADigitalOutput) {
  // The || keeps LinkBuses from running without a started rack. Number 93 is bus 3; the default
  // rack has output modules there at 0x20 and 0x21 and nothing at 0x27.
  if (!Start({}).Started() || !LinkBuses(91)) return;
  // The module's lines are inputs at power-up; as the daemon does, make
  // them outputs first.
  EXPECT_EQ(Tool("i2ctransfer -y -f 93 w3@0x20 0x00 0x00 0x00").exitStatus, 0);
  const auto set = Tool("i2ctransfer -y -f 93 w3@0x20 0x12 0x01 0x80");
  EXPECT_EQ(set.exitStatus, 0) << set.err;
  const auto readBack = Tool("i2ctransfer -y -f 93 w1@0x20 0x12 r2");
  EXPECT_EQ(readBack.exitStatus, 0) << readBack.err;
  EXPECT_EQ(readBack.out, "0x01 0x80\n");

  // These tools use SMBus word transfers instead of raw messages, which exercises another request
  // of the bus file. The && chain makes the exit status that of the first command to fail.
  const auto word = Tool(
      "i2cset -y 93 0x21 0x00 0x0000 w && i2cset -y 93 0x21 0x12 0xBEEF w && "
      "i2cget -y 93 0x21 0x12 w");
  EXPECT_EQ(word.exitStatus, 0) << word.err;
  EXPECT_EQ(word.out, "0xbeef\n");

  const auto absent = Tool("i2ctransfer -y -f 93 w1@0x27 0x12");
  EXPECT_NE(absent.exitStatus, 0);
  EXPECT_NE(absent.err.find("Remote I/O error"), std::string::npos) << absent.err;
}

TEST_F(I2cToolsTest, DetectShowsThePopulatedAddresses) {
  if (!Start({"-m", "digital-output 0", "-m", "digital-output 5", "-m", "digital-input 7", "-m",
              "analog-input 1", "-m", "analog-output 2"})
           .Started() ||
      !LinkBuses(94)) {
    return;
  }
  // What one scan must show: certain rows word for word, and the total number of occupied cells.
  struct Scan {
    int number;
    std::vector<std::string> rows;  // rows of the table that hold modules
    size_t modules;
  };
  // Rows keep the trailing space i2cdetect prints, since each is searched for together with its
  // newline. Digital modules appear at 0x20 plus their index, so input 7 is at 27 and outputs 0
  // and 5 are at 20 and 25.
  const Scan scans[] = {
      {94,
       {"40: -- -- -- -- -- -- -- -- -- 49 -- -- -- -- -- -- ",
        "50: -- -- -- -- -- -- -- -- -- -- 5a -- -- -- -- -- "},
       2},
      {95, {"20: -- -- -- -- -- -- -- 27 -- -- -- -- -- -- -- -- "}, 1},
      {96, {"20: 20 -- -- -- -- 25 -- -- -- -- -- -- -- -- -- -- "}, 2},
  };
  for (const Scan& scan : scans) {
    const auto result = Tool("i2cdetect -y -r " + std::to_string(scan.number));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    for (const std::string& row : scan.rows) {
      EXPECT_NE(result.out.find(row + "\n"), std::string::npos) << result.out;
    }
    // Nothing else answers: every other cell of the table is empty.
    size_t populated = 0;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
      // Table rows start like "20:", so the column heading, with no colon in third place, is
      // passed over. The length check comes first to keep the index and the substr in range.
      if (line.size() < 4 || line[2] != ':') continue;
      std::istringstream cells(line.substr(3));
      // Adds 1 for each cell other than "--". Blank cells, as for addresses outside the scanned
      // range, produce no token and count for nothing.
      for (std::string cell; cells >> cell;) populated += cell != "--";
    }
    EXPECT_EQ(populated, scan.modules) << result.out;
  }
}

TEST_F(SimMountTest, ControlFileChangesTheRackFromAShell) {
  if (!Start({"-m", "digital-input 0", "-m", "analog-input 0", "-m", "digital-output 0"})
           .Started()) {
    return;
  }
  const std::string control = rack_->ControlPath();
  // One command by itself, then a write of several lines including a comment, both through
  // ordinary shell redirection. The exit status covers both.
  const auto ok = Shell("echo 'set-levels 0 0x00F0' > " + control +
                            " && printf '%s\\n' "
                            "'# comment' 'set-code 0 2 1234' 'unplug digital-output 0' > " +
                            control,
                        dir_);
  EXPECT_EQ(ok.exitStatus, 0) << ok.err;

  const UniqueFd inputs = OpenBus(2);
  std::vector<uint8_t> levels(2);
  std::vector<i2c_msg> sample{{0x20, I2C_M_RD, 2, levels.data()}};
  EXPECT_EQ(ReadWrite(inputs.get(), sample), 1);
  EXPECT_EQ(levels, (std::vector<uint8_t>{0xF0, 0x00}));
  // Reading the control file describes the rack as it is now, so the unplugged module is still
  // listed, with its state.
  EXPECT_NE(ReadAll(control).find("digital-output 0 bus=3 address=0x20 unplugged"),
            std::string::npos);
  // The server repeats accepted commands on its standard output.
  EXPECT_NE(rack_->Process().Stdout().find("control: set-code 0 2 1234\n"), std::string::npos);

  // A refused line gives the writer just EINVAL; the reason goes to the server's standard error,
  // so both places are checked.
  struct Refused {
    const char* line;
    const char* reason;
  };
  const Refused refused[] = {
      {"set-levels 0 0x10000", "levels must be a number from 0 to 65535"},
      {"set-levels 3 0", "the rack has no digital-input module 3"},
      {"unplug analog-output 0", "the rack has no analog-output module 0"},
      {"frobnicate", "unknown command 'frobnicate'"},
  };
  for (const Refused& r : refused) {
    const auto result = Shell(std::string("echo '") + r.line + "' > " + control, dir_);
    EXPECT_NE(result.exitStatus, 0) << r.line;
    EXPECT_NE(result.err.find("Invalid argument"), std::string::npos) << result.err;
    // The message comes from another process and may arrive after the shell has ended, hence the
    // wait. Standard error accumulates, but each case has a different reason, so an earlier
    // refusal cannot satisfy a later one.
    EXPECT_TRUE(WaitForText([this] { return rack_->Process().Stderr(); }, r.reason, 2s))
        << rack_->Process().Stderr();
  }
  // A write with one bad line changes nothing, not even its good lines.
  EXPECT_EQ(rack_->Control("set-levels 0 0xFFFF\nset-levels 0 -1\n"), EINVAL);
  // The first of the two lines would have set 0xFFFF; the levels still read 0x00F0.
  EXPECT_EQ(ReadWrite(inputs.get(), sample), 1);
  EXPECT_EQ(levels, (std::vector<uint8_t>{0xF0, 0x00}));

  // Control answers 0 or a positive errno, unlike Ioctl with its negative one. The count of 1
  // makes a single request to bus 2, address 0x20 fail: the first sample times out and the second
  // succeeds.
  EXPECT_EQ(rack_->Control("fail 2 0x20 1 ETIMEDOUT\n"), 0);
  EXPECT_EQ(ReadWrite(inputs.get(), sample), -ETIMEDOUT);
  EXPECT_EQ(ReadWrite(inputs.get(), sample), 1);
}

TEST_F(SimMountTest, TranscriptFileHasALinePerRequest) {
  const std::string transcript = dir_ + "/transcript.log";
  if (!Start({"-m", "digital-output 0", "-t", transcript}).Started()) return;
  const UniqueFd outputs = OpenBus(3);
  std::vector<uint8_t> set{0x12, 0x01, 0x80};
  std::vector<i2c_msg> write{{0x20, 0, 3, set.data()}};
  EXPECT_EQ(ReadWrite(outputs.get(), write), 1);
  std::vector<i2c_msg> absent{{0x21, 0, 3, set.data()}};
  EXPECT_EQ(ReadWrite(outputs.get(), absent), -EREMOTEIO);
  // Read while the server is still running, so a line has to be in the file by the time its
  // request is answered.
  const std::string lines = ReadAll(transcript);
  EXPECT_NE(lines.find(" bus=3 W20[12 01 80] ok\n"), std::string::npos) << lines;
  // Failed requests are logged with their bytes too; 121 is the number of EREMOTEIO, which the
  // caller got above.
  EXPECT_NE(lines.find(" bus=3 W21[12 01 80] errno=121\n"), std::string::npos) << lines;
}

struct StopCase {
  const char* name;
  int signal;  // 0: unmounted from outside
};

// GoogleTest finds this by argument-dependent lookup and shows the name in its messages in place
// of the raw bytes of the struct.
void PrintTo(const StopCase& c, std::ostream* out) {
  *out << c.name;
}

class SimStopTest : public SimMountTest, public testing::WithParamInterface<StopCase> {};

TEST_P(SimStopTest, EndsCleanlyWithTheMountRemoved) {
  if (!Start({}).Started()) return;
  // Copied now because it is needed after the server has ended.
  const std::string mount = rack_->MountPoint();
  if (GetParam().signal != 0) {
    rack_->Process().Signal(GetParam().signal);
  } else {
    // A plain umount is enough here, as this test has no file open on the mount.
    ASSERT_EQ(Shell("umount " + mount, dir_).exitStatus, 0);
  }
  // Fatal on timeout, because the exit status and final output mean something only once the
  // process has ended.
  ASSERT_TRUE(rack_->Process().Wait(10s));
  EXPECT_EQ(rack_->Process().ExitStatus(), 0);
  EXPECT_FALSE(IsMounted(mount));
  EXPECT_NE(rack_->Process().Stdout().find("Unmounted " + mount + ".\n"), std::string::npos);
}

// The names become part of the test names, which allow only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Server, SimStopTest,
                         testing::Values(StopCase{"Interrupt", SIGINT},
                                         StopCase{"Terminate", SIGTERM},
                                         StopCase{"ExternalUnmount", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimMountTest, StaleMountOfACrashedServerIsCleared) {
  if (!Start({}).Started()) return;
  const std::string mount = rack_->MountPoint();
  // SIGKILL cannot be caught, so the server gets no chance to unmount.
  rack_->Process().Signal(SIGKILL);
  ASSERT_TRUE(rack_->Process().Wait(10s));
  struct stat attributes {};
  // This must hold before the second start, or there would be no stale mount to clear. ENOTCONN is
  // what a FUSE mount answers once its server is gone.
  ASSERT_NE(::stat(mount.c_str(), &attributes), 0);
  ASSERT_EQ(errno, ENOTCONN) << "the crash leaves the mount behind";

  // Same directory and default mount name, so it lands on the dead server's mount point. Locals
  // are destroyed in reverse order: `bus` closes before `again` stops, and rack_ still holds the
  // dead process until TearDown.
  SimulatedRack again(dir_, {});
  ASSERT_TRUE(again.Started()) << again.Process().Stderr();
  EXPECT_NE(again.Process().Stdout().find("Cleared a stale mount at " + mount + ".\n"),
            std::string::npos);
  const UniqueFd bus(::open(again.Bus(3).c_str(), O_RDWR | O_CLOEXEC));
  unsigned long functionality = 0;
  EXPECT_EQ(Ioctl(bus.get(), I2C_FUNCS, reinterpret_cast<unsigned long>(&functionality)), 0);
}

TEST_F(SimMountTest, CallerOutsideTheServersPidNamespaceGetsEioAndALogLine) {
  const auto unshare = Shell("command -v unshare", dir_);
  if (unshare.exitStatus != 0) GTEST_SKIP() << "needs unshare";
  // The shell prints the path with a newline, which must not become part of the program name.
  const std::string launcher = unshare.out.substr(0, unshare.out.find('\n'));
  // The server in a pid namespace of its own cannot see this process.
  rack_ = std::make_unique<SimulatedRack>(
      dir_, std::vector<std::string>{"-m", "digital-output 0"}, "bus",
      std::vector<std::string>{launcher, "--pid", "--fork", "--kill-child"});
  ASSERT_TRUE(rack_->Started()) << rack_->Process().Stderr();
  const UniqueFd bus = OpenBus(3);
  unsigned long functionality = 0;
  // I2C_FUNCS passes a pointer into this process, whose memory the server cannot reach. I2C_SLAVE
  // below succeeds because its argument is the address value itself.
  EXPECT_EQ(Ioctl(bus.get(), I2C_FUNCS, reinterpret_cast<unsigned long>(&functionality)), -EIO);
  EXPECT_TRUE(WaitForText([this] { return rack_->Process().Stderr(); },
                          "i2c-3: ioctl 0x0705 from a process outside this server's pid namespace",
                          2s))
      << rack_->Process().Stderr();
  // Plain reads and writes carry their data with them and still work.
  ASSERT_EQ(Ioctl(bus.get(), I2C_SLAVE, 0x20), 0);
  const uint8_t pointer = 0x12;
  EXPECT_EQ(::write(bus.get(), &pointer, 1), 1);
}

TEST_F(SimMountTest, RefusesToCoverAnotherFilesystem) {
  const std::string mount = dir_ + "/bus";
  std::filesystem::create_directories(mount);
  ASSERT_EQ(::mount("rackfs-test", mount.c_str(), "tmpfs", 0, nullptr), 0) << std::strerror(errno);
  // Run waits for the program to end, as it should refuse by itself. The tmpfs is detached before
  // the checks, so TearDown can remove the directory even when they fail.
  const auto result = testing_support::Run({RACKFS_SIM_BINARY, mount}, dir_);
  ::umount2(mount.c_str(), MNT_DETACH);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.err.find("has a tmpfs file system mounted on it already"), std::string::npos)
      << result.err;
}

// A plain TEST without the mount check: every case ends during argument handling, so neither root
// nor /dev/fuse is needed.
TEST(SimCommandLine, RefusesBadArgumentsWithTheUsage) {
  RACKFS_SKIP_UNDER_EMULATION(testing_support::kStartsTargetPrograms);
  const std::string dir = testing_support::MakeTempDir("rackfs-sim-args");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* output;
  } cases[] = {
      {{}, 2, "Usage: rackfs-sim [options] <mountpoint>"},
      {{"-m", "digital-output 8", "x"}, 2, "module index must be a number from 0 to 7"},
      {{"--bogus", "x"}, 2, "unknown option --bogus"},
      {{"--help"}, 0, "Usage: rackfs-sim [options] <mountpoint>"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{RACKFS_SIM_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto result = testing_support::Run(argv, dir);
    EXPECT_EQ(result.exitStatus, c.status) << testing::PrintToString(c.args);
    // Requested help belongs on standard output with status 0, while errors belong on standard
    // error with status 2, so the expected status selects the stream to search.
    EXPECT_NE((c.status == 0 ? result.out : result.err).find(c.output), std::string::npos)
        << result.out << result.err;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace rackfs::e2e
