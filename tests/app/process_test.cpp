// Runs the built daemon as a user would: command line, exit statuses, the
// mount point, a real mount and every way out of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "common/mount_info.h"
#include "emulation.h"
#include "mounted_rack.h"
#include "private_mounts.h"

namespace rackfs {
namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::IsMounted;

using testing_support::WaitUntil;

const std::string kBinary = RACKFS_BINARY;

// Compared as a whole with stderr, so a change to the daemon's usage text or version must be made
// here too. The leading name is the last part of the path the program was started by, which is
// "rackfs" for kBinary.
const std::string kUsage =
    "rackfs 1.0.0\n"
    "Usage: rackfs [options] <mountpoint> <i2c1Bus> <i2c2Bus> <i2c3Bus>\n"
    "Try 'rackfs --help' for more information.\n";

const std::string kHelp =
    "rackfs 1.0.0\n"
    "Usage: rackfs [options] <mountpoint> <i2c1Bus> <i2c2Bus> <i2c3Bus>\n"
    "\n"
    "Arguments:\n"
    "  <mountpoint>  Directory to mount the FUSE filesystem.\n"
    "  <i2c1Bus>     I2C device for analog output and analog input modules.\n"
    "  <i2c2Bus>     I2C device for digital input modules.\n"
    "  <i2c3Bus>     I2C device for digital output modules.\n"
    "\n"
    "Options:\n"
    "  -h, --help    Show this help text and exit.\n"
    "  -v, --verbose Enable verbose logging.\n"
    "  -c, --channels FILE\n"
    "                Name modules and channels after the table in FILE\n"
    "                (links in <mountpoint>/by-name).\n"
    "  -w, --watchdog SECONDS\n"
    "                Set the outputs to their safe state after SECONDS (0.1 to\n"
    "                86400) without an output write.\n"
    "  --safe-on-stop\n"
    "                Set the outputs to their safe state when the daemon stops.\n"
    "  --events      Offer every change of each digital module as a stream of\n"
    "                lines in its events.txt.\n"
    "  --state-dir DIR\n"
    "                Keep the edge counts of the channel table's count= channels\n"
    "                in DIR across restarts.\n";

// Keeps each test's files in one temporary directory and remembers the mount points handed out
// below it. Derived fixtures call this SetUp and TearDown themselves, around their own steps.
class ProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    // A skip returns from this function only, so a derived SetUp has to ask IsSkipped() before it
    // goes on. TearDown still runs after a skip, with mounts_ and dir_ both empty.
    RACKFS_SKIP_UNDER_EMULATION(testing_support::kStartsTargetPrograms);
    dir_ = testing_support::MakeTempDir("rackfs-process");
  }
  void TearDown() override {
    // Mounts go first: otherwise remove_all would descend into a file system that is still mounted
    // and act on its contents.
    for (const std::string& mount : mounts_) testing_support::ForceUnmount(mount);
    std::filesystem::remove_all(dir_);
  }

  testing_support::RunResult RunDaemon(std::vector<std::string> args) {
    // The program goes in front as argv[0]. The vector is taken by value, so the caller's list of
    // arguments is unchanged.
    args.insert(args.begin(), kBinary);
    return testing_support::Run(args, dir_);
  }

  // A mount point that TearDown always clears, even when a test fails.
  std::string MountPoint(const std::string& name) {
    // Registers the path only and creates nothing; the daemon makes missing directories itself.
    // The return value is a copy, so a later push_back cannot invalidate it.
    mounts_.push_back(dir_ + "/" + name);
    return mounts_.back();
  }

  static bool RunningAsRootWithFuse() { return testing_support::CanMountPrivately(); }

  std::string dir_;
  std::vector<std::string> mounts_;
};

// One command line with its expected outcome. The last member defaults to empty, so cases that
// expect nothing but the usage lines can leave it out.
struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  bool help;  // help on stdout, else usage on stderr
  // An option's fault, named on the line before the usage lines.
  std::string problem = {};
};

class CommandLineProcessTest : public ProcessTest,
                               public testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLineProcessTest, PrintsUsageOrHelpWithItsStatus) {
  const CommandLineCase& c = GetParam();
  const auto result = RunDaemon(c.args);
  EXPECT_EQ(result.exitStatus, c.status);
  EXPECT_EQ(result.out, c.help ? kHelp : "");
  // For ChannelsWithoutFile this expects "rackfs: --channels takes a file", a newline and then
  // kUsage; without a problem just kUsage, and with help an empty stderr.
  EXPECT_EQ(result.err,
            c.help ? "" : (c.problem.empty() ? "" : "rackfs: " + c.problem + "\n") + kUsage);
}

// Help wins over a wrong number of positional arguments, but an unknown option beats help in
// either order. A repeated --watchdog is refused even when both values agree. The names become
// part of the test names, so they must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineProcessTest,
    testing::Values(
        CommandLineCase{"NoArguments", {}, 1, false}, CommandLineCase{"HelpAlone", {"-h"}, 0, true},
        CommandLineCase{"HelpWithTwoPositional", {"--help", "a", "b"}, 0, true},
        CommandLineCase{"VerboseHelp", {"-v", "-h"}, 0, true},
        CommandLineCase{"HelpThenUnknown", {"-h", "-x"}, 1, false},
        CommandLineCase{"UnknownThenHelp", {"-x", "-h"}, 1, false},
        CommandLineCase{"ThreePositional", {"a", "b", "c"}, 1, false},
        CommandLineCase{"LoneHyphen", {"a", "-", "b", "c", "d"}, 1, false},
        CommandLineCase{
            "ChannelsWithoutFile", {"a", "b", "c", "d", "-c"}, 1, false, "--channels takes a file"},
        CommandLineCase{"WatchdogNoNumber",
                        {"-w", "abc", "a", "b", "c", "d"},
                        1,
                        false,
                        "--watchdog takes 0.1 to 86400 seconds, not 'abc'"},
        CommandLineCase{"WatchdogTwice",
                        {"-w", "5", "a", "b", "c", "d", "-w", "5"},
                        1,
                        false,
                        "--watchdog is given more than once"},
        CommandLineCase{"HelpWithChannels", {"-c", "names", "-h"}, 0, true},
        CommandLineCase{"VeryLongArgument", {std::string(100000, 'x')}, 1, false}),
    [](const testing::TestParamInfo<CommandLineCase>& info) { return info.param.name; });

TEST_F(ProcessTest, ProgramNameComesFromTheInvokedPath) {
  const std::string link = dir_ + "/fsd";
  // The link's name differs from the binary's, so "fsd" in the output can only come from the path
  // used to start it, not from a built-in name.
  std::filesystem::create_symlink(kBinary, link);
  const auto result = testing_support::Run({link}, dir_);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err,
            "fsd 1.0.0\nUsage: fsd [options] <mountpoint> <i2c1Bus> <i2c2Bus> <i2c3Bus>\n"
            "Try 'fsd --help' for more information.\n");
}

TEST_F(ProcessTest, HelpDoesNotTouchTheMountPoint) {
  const std::string mount = dir_ + "/never";
  // With the mount point and three buses the command line is complete, so it is -h alone that
  // keeps the daemon from creating the directory.
  const auto result = RunDaemon({"-h", mount, "a", "b", "c"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_FALSE(std::filesystem::exists(mount));
}

// The directory is created before the failing bus ends the run, so it exists afterwards although
// nothing was mounted there.
TEST_F(ProcessTest, VerboseEchoComesFirstAndABadBusEndsWithStatus1) {
  const std::string mount = dir_ + "/a/b/c";
  const auto result = RunDaemon({"-v", mount, "/nonexistent-bus", "/dev/null", "/dev/null"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "Mountpoint: " + mount +
                            "\nI2C1 bus: /nonexistent-bus\nI2C2 bus: /dev/null\nI2C3 bus: "
                            "/dev/null\n");
  // Nothing was mounted, so the way out has nothing to unmount and says
  // nothing about it.
  EXPECT_EQ(result.err, "open /nonexistent-bus failed: No such file or directory\n");
  // Three missing levels were created, with 0777 less the umask.
  struct stat st {};
  ASSERT_EQ(::stat(mount.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // umask can be read only by setting it, so it is set to 0 and put back at once. The daemon
  // inherits the same mask: with 022 the expected mode is 0777 & ~022 = 0755.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);
}

TEST_F(ProcessTest, MountPointThatCannotBeCreatedEndsWithStatus1) {
  const std::string file = dir_ + "/file";
  std::ofstream(file) << "x";
  struct Case {
    std::string mount;
    std::string err;
  } cases[] = {
      {file, "Failed to create mountpoint directory '" + file + "': File exists\n"},
      {file + "/below",
       "Failed to create mountpoint directory '" + file + "/below': Not a directory\n"},
      {"", "Failed to create mountpoint directory '': No such file or directory\n"},
  };
  // Each path fails for its own reason: a regular file in the way (EEXIST), a file used as a
  // parent (ENOTDIR) and an empty path (ENOENT). Stderr must hold that one line, so no complaint
  // about a bus may follow.
  for (const Case& c : cases) {
    const auto result = RunDaemon({c.mount, "/dev/null", "/dev/null", "/dev/null"});
    EXPECT_EQ(result.exitStatus, 1) << c.mount;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

// The daemon over the buses of an empty simulated rack.
class MountedDaemonTest : public ProcessTest {
 protected:
  void SetUp() override {
    if (!RunningAsRootWithFuse()) GTEST_SKIP() << "needs root and /dev/fuse";
    ProcessTest::SetUp();
    // The base class may have skipped, which returned from its own SetUp only. Without this check
    // the rack would be started with an empty dir_.
    if (IsSkipped()) return;
    rack_ = std::make_unique<e2e::SimulatedRack>(dir_, std::vector<std::string>{"--empty"});
    ASSERT_TRUE(rack_->Started()) << rack_->Process().Stderr();
    mount_ = MountPoint("mnt");
  }
  void TearDown() override {
    // The order matters: the mount is removed while the simulated buses still exist, then the rack
    // ends, and the base class deletes the directory last. After a skip rack_ is null and reset()
    // does nothing.
    for (const std::string& mount : mounts_) testing_support::ForceUnmount(mount);
    rack_.reset();
    ProcessTest::TearDown();
  }

  // Returns once the daemon has printed its notice and the mounted root answers a stat. The result
  // is not null even after a failed start, so callers may use it without a check. Failures are
  // recorded with EXPECT and ADD_FAILURE because gtest's ASSERT macros need a function that
  // returns void.
  std::unique_ptr<ChildProcess> Start(ChildProcess::Options options = {}) {
    auto child = std::make_unique<ChildProcess>(
        std::vector<std::string>{kBinary, mount_, rack_->Bus(1), rack_->Bus(2), rack_->Bus(3)},
        dir_, options);
    const std::string notice = "Created filesystem at " + mount_ + ".\n";
    // A daemon that ended will not mount any more: no need to wait for it.
    EXPECT_TRUE(WaitUntil(
        [&] { return child->Stdout().find(notice) != std::string::npos || child->Wait(0ms); },
        10s));
    if (child->Exited()) {
      ADD_FAILURE() << "the daemon ended on start-up, status " << child->ExitStatus() << ":\n"
                    << child->Stderr();
      return child;
    }
    // The notice comes from the mount table; a request answered shows that
    // the session serves, its mount known to the daemon.
    struct stat root {};
    EXPECT_TRUE(WaitUntil([&] { return ::stat(mount_.c_str(), &root) == 0; }, 10s));
    return child;
  }

  std::unique_ptr<e2e::SimulatedRack> rack_;
  std::string mount_;
};

// What the daemon prints to stderr over the empty rack. Tests compare it for equality, so any
// further warning or error from the daemon or libfuse fails them.
const std::string kNoModule = "No module answered on any of the three I2C buses.\n";

TEST_F(MountedDaemonTest, ServesAnEmptyDirectoryPerKind) {
  auto daemon = Start();
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(mount_)) {
    names.push_back(entry.path().filename().string() + "\n");
  }
  // Directory order is unspecified, so the names are sorted before they are joined, each with its
  // newline, into one listing to compare.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::accumulate(names.begin(), names.end(), std::string()),
            e2e::KindDirectoryListing());
  EXPECT_TRUE(std::filesystem::is_empty(mount_ + "/digital-output"));
  daemon->Signal(SIGTERM);
  ASSERT_TRUE(daemon->Wait(5s));
}

TEST_F(MountedDaemonTest, ExternalUnmountEndsTheSessionWithStatus0) {
  auto daemon = Start();
  // The mount is taken away from outside, so the daemon has nothing left to remove: it ends with
  // status 0 and stdout holds the notice without an "Unmounted" line.
  ASSERT_EQ(::umount(mount_.c_str()), 0);
  ASSERT_TRUE(daemon->Wait(5s));
  EXPECT_EQ(daemon->ExitStatus(), 0);
  EXPECT_EQ(daemon->Stdout(), "Created filesystem at " + mount_ + ".\n");
  EXPECT_EQ(daemon->Stderr(), kNoModule);
  EXPECT_FALSE(IsMounted(mount_));
}

TEST_F(MountedDaemonTest, InterruptAndQuitUnmountOnceAndEndByTheSignal) {
  // Repeated, because the end of the session races with the signal path.
  for (int signal : {SIGINT, SIGQUIT}) {
    // All rounds use the same mount point, so each one also relies on the daemon before it having
    // left the path free.
    for (int round = 0; round < 5; ++round) {
      auto daemon = Start();
      daemon->Signal(signal);
      ASSERT_TRUE(daemon->Wait(5s));
      // The daemon must die by the signal itself, not exit with a code, so that its parent sees an
      // interrupted program. Comparing the whole of stdout below also proves that the "Unmounted"
      // line is printed exactly once.
      EXPECT_EQ(daemon->TermSignal(), signal)
          << "round " << round << " status " << daemon->ExitStatus();
      EXPECT_EQ(daemon->Stdout(),
                "Created filesystem at " + mount_ + ".\nUnmounted " + mount_ + ".\n");
      EXPECT_EQ(daemon->Stderr(), kNoModule);
      EXPECT_FALSE(IsMounted(mount_));
    }
  }
}

TEST_F(MountedDaemonTest, TerminateAndHangupEndPromptlyWithStatus8) {
  for (int signal : {SIGTERM, SIGHUP}) {
    auto daemon = Start();
    // The measured time is only recorded, as ms_to_exit_15 for SIGTERM and ms_to_exit_1 for
    // SIGHUP. The limit that can fail the test is the five seconds of Wait.
    const auto sent = std::chrono::steady_clock::now();
    daemon->Signal(signal);
    ASSERT_TRUE(daemon->Wait(5s)) << "signal " << signal << "\n" << daemon->ThreadStates();
    const auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_EQ(daemon->ExitStatus(), 8) << "signal " << signal;
    EXPECT_FALSE(IsMounted(mount_));
    EXPECT_EQ(daemon->Stderr(), kNoModule);
    RecordProperty(
        "ms_to_exit_" + std::to_string(signal),
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  }
}

TEST_F(MountedDaemonTest, IgnoredInterruptStaysIgnored) {
  // An ignored signal stays ignored across exec, as under a shell that starts background jobs with
  // SIGINT ignored. The daemon must keep that setting and not install its own handling over it.
  auto daemon = Start({.ignoreSigint = true});
  daemon->Signal(SIGINT);
  EXPECT_FALSE(daemon->Wait(300ms));
  EXPECT_TRUE(IsMounted(mount_));
  // SIGTERM still has to work, which shows that the daemon was alive and serving and had merely
  // passed over the SIGINT.
  daemon->Signal(SIGTERM);
  ASSERT_TRUE(daemon->Wait(5s));
  EXPECT_EQ(daemon->ExitStatus(), 8);
}

// The daemon started from a shell in `cwd` with the mount point as given.
std::unique_ptr<ChildProcess> StartFrom(const std::string& cwd, const std::string& name,
                                        const e2e::SimulatedRack& rack, const std::string& dir) {
  // After -c and its script, bash takes the next argument as $0, here cwd, and the rest as "$@",
  // here the daemon's command line. The quotes keep spaces, newlines and backslashes in the name
  // intact. exec replaces the shell, so the child's pid is the daemon's and signals reach it
  // directly.
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{"/bin/bash", "-c", "cd -- \"$0\" && exec \"$@\"", cwd, kBinary, name,
                               rack.Bus(1), rack.Bus(2), rack.Bus(3)},
      dir);
}

bool DaemonMountsUnder(const std::string& dir) {
  for (const MountEntry& entry : ReadMountTable()) {
    // The slash keeps a sibling with a longer name out: for /tmp/a, a mount at /tmp/ab/mnt does
    // not count. Matching by type and prefix finds the mount wherever below dir it has moved.
    if (entry.Type == "fuse.rackfs" && entry.MountPoint.starts_with(dir + "/")) return true;
  }
  return false;
}

// Every mount point libfuse accepts gets its notice, naming it as given, and
// its "Unmounted" line on the way out.
TEST_F(MountedDaemonTest, NoticeAndUnmountNameEveryMountPointAsGiven) {
  std::filesystem::create_directories(dir_ + "/real/sub");
  std::filesystem::create_directory_symlink(dir_ + "/real", dir_ + "/link");
  // Covers the four characters the kernel escapes in its mount table, a symlink as the mount
  // point, a relative name, "..", doubled trailing slashes and a path leading through a symlink.
  const std::string names[] = {
      dir_ + "/with space", dir_ + "/back\\slash", dir_ + "/new\nline",
      dir_ + "/tab\there",  dir_ + "/link",        "relative",
      "real/sub/../dotdot", dir_ + "/slash//",     "./link/sub/",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto daemon = StartFrom(dir_, name, *rack_, dir_);
    const std::string notice = "Created filesystem at " + name + ".\n";
    ASSERT_TRUE(WaitUntil([&] { return daemon->Stdout() == notice || daemon->Wait(0ms); }, 10s))
        << daemon->Stdout() << daemon->Stderr();
    daemon->Signal(SIGINT);
    ASSERT_TRUE(daemon->Wait(10s));
    EXPECT_EQ(daemon->TermSignal(), SIGINT);
    EXPECT_EQ(daemon->Stdout(), notice + "Unmounted " + name + ".\n");
    EXPECT_EQ(daemon->Stderr(), kNoModule);
    // The mount table shows resolved paths, not the spelling in name, so the search covers
    // everything below dir_.
    EXPECT_FALSE(DaemonMountsUnder(dir_));
  }
}

// Serving and idle, the daemon reads nothing: the notice has ended.
TEST_F(MountedDaemonTest, IdleDaemonReadsNothing) {
  auto daemon = Start();
  const std::string io = "/proc/" + std::to_string(daemon->pid()) + "/io";
  // rchar counts the bytes the process got from read calls, whatever the source. The file holds
  // pairs such as "rchar: 1234", read here as key and value until the key matches.
  const auto bytesRead = [&] {
    std::ifstream in(io);
    for (std::string key; in >> key;) {
      uint64_t value = 0;
      in >> value;
      if (key == "rchar:") return value;
    }
    return uint64_t{0};
  };
  const uint64_t before = bytesRead();
  // Passes only when the counter stays the same for the full 1.5 seconds; the first change ends
  // the wait and fails the test.
  EXPECT_FALSE(WaitUntil([&] { return bytesRead() != before; }, 1500ms))
      << bytesRead() - before << " bytes read while idle";
  daemon->Signal(SIGTERM);
  ASSERT_TRUE(daemon->Wait(5s));
}

// A parent of the mount point renamed while the daemon serves: every way out
// still removes the mount, now at the new place, and names it as given.
TEST_F(MountedDaemonTest, EveryWayOutRemovesTheMountAfterAParentIsRenamed) {
  const struct {
    const char* name;
    int signal;  // 0: umount at the new place from outside
    bool unmountedLine;
  } ways[] = {{"SIGINT", SIGINT, true},
              {"SIGQUIT", SIGQUIT, true},
              {"SIGTERM", SIGTERM, true},
              {"SIGHUP", SIGHUP, true},
              {"umount", 0, false}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    std::filesystem::create_directories(dir_ + "/plant");
    const std::string name = "plant/mnt";
    auto daemon = StartFrom(dir_, name, *rack_, dir_);
    ASSERT_TRUE(
        WaitUntil([&] { return daemon->Stdout().find("Created") != std::string::npos; }, 10s));
    // Only after the notice is the mount known to exist, so the rename moves a live mount along
    // with its parent. The daemon was given the relative name plant/mnt, which no longer leads
    // there.
    std::filesystem::rename(dir_ + "/plant", dir_ + "/moved");
    if (way.signal != 0) {
      daemon->Signal(way.signal);
    } else {
      ASSERT_EQ(::umount((dir_ + "/moved/mnt").c_str()), 0) << std::strerror(errno);
    }
    ASSERT_TRUE(daemon->Wait(10s));
    if (way.signal == SIGINT || way.signal == SIGQUIT) {
      EXPECT_EQ(daemon->TermSignal(), way.signal);
    } else {
      // An unmount from outside ends the session normally with 0; SIGTERM and SIGHUP give 8.
      // SIGINT and SIGQUIT were handled above because they leave a termination signal, not a
      // status.
      EXPECT_EQ(daemon->ExitStatus(), way.signal == 0 ? 0 : 8);
    }
    EXPECT_EQ(daemon->Stdout().find("Unmounted " + name + ".\n") != std::string::npos,
              way.unmountedLine)
        << daemon->Stdout();
    // Neither libfuse nor the daemon reports a failure.
    EXPECT_EQ(daemon->Stderr(), kNoModule);
    EXPECT_FALSE(DaemonMountsUnder(dir_));
    // The next round renames a new plant to moved, which would fail if a non-empty directory of
    // that name were still there.
    std::filesystem::remove_all(dir_ + "/moved");
  }
}

// The daemon over a full rack, whose probing takes a while.
class StartUpStopTest : public ProcessTest {
 protected:
  void SetUp() override {
    if (!RunningAsRootWithFuse())
      GTEST_SKIP() << "needs root, /dev/fuse and a private mount namespace";
    ProcessTest::SetUp();
    if (IsSkipped()) return;
    // No --empty here: the modules of the full rack make probing last long enough for a signal to
    // arrive in the middle of it.
    rack_ = std::make_unique<e2e::SimulatedRack>(dir_, std::vector<std::string>{});
    ASSERT_TRUE(rack_->Started()) << rack_->Process().Stderr();
  }
  void TearDown() override {
    rack_.reset();
    ProcessTest::TearDown();
  }
  std::unique_ptr<e2e::SimulatedRack> rack_;
};

// Whether the daemon's main thread has the signal blocked: its first act,
// after which every stop signal is its own. Until the child has executed
// the daemon it is a copy of this test, whose mask says nothing of it.
bool Blocks(pid_t pid, int signal) {
  std::error_code error;
  const auto image = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  // The exe link holds a resolved path, so kBinary is resolved too before the two are compared. A
  // process that cannot be looked up counts as not blocking, through the error code and without an
  // exception.
  if (error || image != std::filesystem::canonical(kBinary)) return false;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:")) {
      // SigBlk is a hexadecimal mask in which signal n is bit n - 1: SIGTERM, 15, is bit 14 or
      // 0x4000, and SIGHUP, 1, is bit 0. substr(7) drops "SigBlk:", and stoull skips the tab after
      // it.
      return ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) != 0;
    }
  }
  return false;
}

// SIGTERM or SIGHUP at any moment of start-up from the first line of its
// main function on (parsing, probing, mounting, just mounted): status 8, and
// no mount of the daemon's left behind.
TEST_F(StartUpStopTest, TerminateOrHangupAtAnyMomentEndsWith8AndNoMount) {
  // The seed differs on each run, so different moments get hit over time; the trace below names
  // the round, signal and delay of a failure.
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delayMs(0, 450);
  for (int round = 0; round < 40; ++round) {
    const int signal = round % 2 == 0 ? SIGTERM : SIGHUP;
    const int delay = delayMs(random);
    SCOPED_TRACE("round " + std::to_string(round) + ", signal " + std::to_string(signal) +
                 " after " + std::to_string(delay) + " ms");
    const std::string mount = dir_ + "/mnt" + std::to_string(round);
    // Started directly, not through a helper that waits for the notice, because the signal is
    // meant to arrive before the mount as well as after it.
    ChildProcess daemon({kBinary, mount, rack_->Bus(1), rack_->Bus(2), rack_->Bus(3)}, dir_);
    // Sent any earlier, the signal would still have its default effect and kill the process, which
    // would then have no exit status 8. The random delay therefore counts from this point.
    ASSERT_TRUE(WaitUntil([&] { return Blocks(daemon.pid(), signal) || daemon.Wait(0ms); }, 20s));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    daemon.Signal(signal);
    ASSERT_TRUE(daemon.Wait(20s)) << daemon.ThreadStates();
    EXPECT_EQ(daemon.ExitStatus(), 8) << daemon.TermSignal();
    EXPECT_FALSE(DaemonMountsUnder(dir_));
    // The full rack has modules that answer, so unlike over the empty rack not even kNoModule is
    // expected.
    EXPECT_EQ(daemon.Stderr(), "");
    // Once the mount existed, it was removed by the daemon and said so.
    if (daemon.Stdout().find("Created filesystem at") != std::string::npos) {
      EXPECT_NE(daemon.Stdout().find("Unmounted " + mount + ".\n"), std::string::npos)
          << daemon.Stdout();
    }
    // EXPECT failures do not leave the loop by themselves; stopping here keeps a mount left behind
    // from failing all the later rounds too.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace rackfs
