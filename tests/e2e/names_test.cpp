// The plant's names for modules and channels (rackfs -c FILE), end to end:
// the by-name links as tools see them, reads and writes through them on the
// simulated rack's wire, faulty tables, and rackfs-wait given a name.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emulation.h"
#include "mounted_rack.h"
#include "rack_and_daemon.h"
#include "sim/module_kind.h"

namespace rackfs::e2e {
namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::WaitUntil;

// The root without a table, in listing order: a directory per kind the
// simulated rack knows.
std::vector<std::string> RootListing() {
  // Left in the order of kKinds, unlike KindDirectoryListing, because RawListing does not sort
  // either.
  std::vector<std::string> names{".", ".."};
  for (const sim::KindDescription& kind : sim::kKinds) names.emplace_back(kind.Word);
  return names;
}

const std::vector<std::string> kRack = {
    "-e",
    "-m",
    "digital-output 0",
    "-m",
    "digital-input 1 levels=0xFFFE",
    "-m",
    "analog-output 0",
    "-m",
    "analog-input 0 codes=32767,0,1,65535",
};

// Every kind, a module and its channels, a comment, and a module (digital
// input 5) that is not in the rack.
const char kTable[] =
    "# the pump room\n"
    "pump    digital-output/0/channel/3   # main pump\n"
    "relays  digital-output/0\n"
    "\n"
    "door    digital-input/1/channel/0\n"
    "inputs  digital-input/1\n"
    "valve   analog-output/0/channel/1\n"
    "tank    analog-input/0/channel/3\n"
    "ghost   digital-input/5/channel/2\n";

struct Name {
  const char* Name;
  const char* Target;
};
// In the order of kTable, which the listing test relies on. A target is the table's position with
// "../" in front, since the links lie one directory below the root.
const Name kNames[] = {
    {"pump", "../digital-output/0/channel/3"}, {"relays", "../digital-output/0"},
    {"door", "../digital-input/1/channel/0"},  {"inputs", "../digital-input/1"},
    {"valve", "../analog-output/0/channel/1"}, {"tank", "../analog-input/0/channel/3"},
    {"ghost", "../digital-input/5/channel/2"},
};

// A file that cannot be opened gives an empty string, so pollers can simply try again.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names of a directory in the order readdir gives them.
std::vector<std::string> RawListing(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  // The failure becomes the only entry, so a comparison of listings prints the errno.
  if (dir == nullptr) return {"errno " + std::to_string(errno)};
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  return names;
}

// For calls that return 0 on success. Pass the call itself as the argument, so that nothing runs
// between it and the reading of errno.
int ErrnoOf(int result) {
  return result == 0 ? 0 : errno;
}

class NamesTest : public RackAndDaemonTest {
 protected:
  NamesTest() : RackAndDaemonTest("rackfs-names") {}

  void SetUp() override {
    RackAndDaemonTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked here
    // before anything is started.
    if (IsSkipped()) return;
    table_ = dir_ + "/plant names";  // a space in the path, as users have
    // The temporary stream is closed at the end of this statement, so the table is completely
    // written before the daemon reads it.
    std::ofstream(table_) << kTable;
    transcript_ = dir_ + "/transcript";
    std::vector<std::string> options = kRack;
    options.insert(options.end(), {"-t", transcript_});
    ASSERT_TRUE(StartRackAndDaemon(options, {"--channels", table_}));
  }

  // The requests on the wire since the last call, without their times.
  std::vector<std::string> NewWire() {
    const std::string text = ReadFile(transcript_);
    std::vector<std::string> lines;
    // wireSeen_ is a byte offset into the transcript, so this starts at the first line not yet
    // returned.
    std::istringstream in(text.substr(wireSeen_));
    wireSeen_ = text.size();
    // Cuts off everything up to the first space, leaving for example "bus=2 R21[FE FF] ok". A line
    // without a space stays whole, as npos + 1 wraps to 0.
    for (std::string line; std::getline(in, line);)
      lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
  }
  testing_support::RunResult Sh(const std::string& command) {
    // Commands can name files relative to the mount, while the captured output goes to the test's
    // directory outside it.
    return Shell("cd " + daemon_->MountPoint() + " && " + command, dir_);
  }

  std::string table_;
  std::string transcript_;
  size_t wireSeen_ = 0;
};

TEST_F(NamesTest, TheTreeListsEachNameAsARelativeLink) {
  std::vector<std::string> listed = RootListing();
  listed.emplace_back("by-name");
  EXPECT_EQ(RawListing(daemon_->MountPoint()), listed);
  std::vector<std::string> names{".", ".."};
  for (const Name& name : kNames) names.emplace_back(name.Name);
  EXPECT_EQ(RawListing(daemon_->Path("by-name")), names);  // in the table's order

  struct stat root {};
  ASSERT_EQ(::lstat(daemon_->MountPoint().c_str(), &root), 0);
  struct stat byName {};
  ASSERT_EQ(::lstat(daemon_->Path("by-name").c_str(), &byName), 0);
  EXPECT_EQ(byName.st_mode, S_IFDIR | 0755u);
  // The usual count of a directory without subdirectories: its own entry and its "."; the links
  // add nothing.
  EXPECT_EQ(byName.st_nlink, 2u);
  EXPECT_EQ(byName.st_mtim.tv_sec, root.st_mtim.tv_sec);  // the start time
  EXPECT_EQ(byName.st_mtim.tv_nsec, root.st_mtim.tv_nsec);

  for (const Name& name : kNames) {
    SCOPED_TRACE(name.Name);
    const std::string link = daemon_->Path(std::string("by-name/") + name.Name);
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0) << std::strerror(errno);
    EXPECT_EQ(st.st_mode, S_IFLNK | 0777u);
    EXPECT_EQ(st.st_nlink, 1u);
    // The size of a symbolic link is the length of its target, without a terminating NUL.
    EXPECT_EQ(st.st_size, static_cast<off_t>(std::strlen(name.Target)));
    EXPECT_EQ(st.st_uid, root.st_uid);
    EXPECT_EQ(st.st_mtim.tv_sec, root.st_mtim.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, root.st_mtim.tv_nsec);
    EXPECT_EQ(st.st_ctim.tv_nsec, root.st_ctim.tv_nsec);
    // Zeroed because readlink does not terminate what it writes; the string comparison below needs
    // the NUL.
    char target[256] = {};
    ASSERT_EQ(::readlink(link.c_str(), target, sizeof target),
              static_cast<ssize_t>(std::strlen(name.Target)));
    EXPECT_STREQ(target, name.Target);
  }

  // The wiring list as a person reads it, and tools that follow links.
  const auto ls =
      Sh("ls -l by-name | grep -c -- ' -> \\.\\./'; ls by-name/pump/; ls by-name/tank/");
  // Seven links, then the two files of a digital channel and the six of an analog input channel.
  // The slash after the name makes ls list the link's target instead of the link.
  EXPECT_EQ(ls.out,
            "7\nstate.bin\nstate.txt\namps.bin\namps.txt\nraw.bin\nraw.txt\nvolts.bin\nvolts.txt\n")
      << ls.err;
  EXPECT_EQ(Sh("realpath --relative-to=. by-name/pump").out, "digital-output/0/channel/3\n");
  // With -L the type is that of the target. The link ghost leads nowhere, so it does not count as
  // a directory and is missing here.
  EXPECT_EQ(Sh("find -L by-name -maxdepth 1 -type d | sort | tr '\\n' ' '").out,
            "by-name by-name/door by-name/inputs by-name/pump by-name/relays by-name/tank "
            "by-name/valve ");
  // Unknown names and paths below a link are not the tree's.
  for (const char* missing : {"by-name/pumps", "by-name/Pump", "by-name/pump/x"}) {
    struct stat st {};
    EXPECT_EQ(ErrnoOf(::lstat(daemon_->Path(missing).c_str(), &st)), ENOENT) << missing;
  }
}

TEST_F(NamesTest, ReadsAndWritesThroughNamesReachTheirModules) {
  struct Case {
    const char* Command;  // in the mount
    const char* Output;
    std::vector<std::string> Wire;
  };
  // The cases run in order on one rack. Setting pump reads the output word first and writes it
  // back with bit 3 set, 08 00 with the low byte first. Writing relays replaces the word without
  // reading it: 01 80 leaves bit 3 clear, so pump then reads 0. Inputs are active low, so FE FF
  // gives channel 0 as 1. The valve's code 2048 is 0x800 and goes out as 00 80, shifted left by
  // four bits; reading it back costs no transfer.
  const Case cases[] = {
      {"echo 1 > by-name/pump/state.txt && cat digital-output/0/state.txt",
       "0000000000001000\n",
       {"bus=3 W20[00 00 00] W20[12] R20[00 00] ok", "bus=3 W20[00 00 00] W20[12 08 00] ok",
        "bus=3 W20[00 00 00] W20[12] R20[08 00] ok"}},
      {"printf '\\001\\200' > by-name/relays/state.bin && cat by-name/pump/state.txt",
       "0\n",
       {"bus=3 W20[00 00 00] W20[12 01 80] ok", "bus=3 W20[00 00 00] W20[12] R20[01 80] ok"}},
      {"echo 5 > by-name/valve/volts.txt && cat analog-output/0/channel/1/raw.txt",
       "2048\n",
       {"bus=1 W58[01 11] W58[04 00 80] ok"}},
      {"cat by-name/door/state.txt by-name/inputs/state.txt",
       "1\n0000000000000001\n",
       {"bus=2 R21[FE FF] ok", "bus=2 R21[FE FF] ok"}},
      {"cat by-name/tank/raw.txt",
       "65535\n",
       {"bus=1 W48[01 F0 83] ok", "bus=1 W48[00] R48[FF FF] ok"}},
  };
  // Drops the start-up traffic, so the first case sees only its own transfers.
  NewWire();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Command);
    const auto result = Sh(c.Command);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, c.Output);
    EXPECT_EQ(NewWire(), c.Wire);
  }
  // An input is read-only by its name as by its position.
  EXPECT_NE(Sh("echo 1 > by-name/door/state.txt").err.find("Permission denied"), std::string::npos);
  // The refused write must not have reached the bus.
  EXPECT_EQ(NewWire(), std::vector<std::string>{});
}

TEST_F(NamesTest, ANameOfAModuleThatDidNotAnswerLeadsNowhere) {
  EXPECT_EQ(daemon_->Process().Stderr(),
            table_ + ":9: 'ghost' names digital-input/5, which did not answer at start-up\n");
  const std::string ghost = daemon_->Path("by-name/ghost");
  struct stat st {};
  // The link itself exists; only following it fails.
  EXPECT_EQ(::lstat(ghost.c_str(), &st), 0);
  EXPECT_EQ(ErrnoOf(::stat(ghost.c_str(), &st)), ENOENT);
  EXPECT_EQ(::open((ghost + "/state.txt").c_str(), O_RDONLY | O_CLOEXEC), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_NE(Sh("cat by-name/ghost/state.txt").err.find("No such file or directory"),
            std::string::npos);
}

TEST_F(NamesTest, TheNamesCannotBeChangedThroughTheMount) {
  const std::string pump = daemon_->Path("by-name/pump");
  const std::string fresh = daemon_->Path("by-name/fresh");
  const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  char buffer[8];
  struct Row {
    const char* Name;
    int Error;
  };
  // The calls run here, from top to bottom, while the array is initialised; the loop below only
  // compares what they returned.
  const Row rows[] = {
      {"unlink", ErrnoOf(::unlink(pump.c_str()))},
      {"rename", ErrnoOf(::rename(pump.c_str(), fresh.c_str()))},
      {"symlink", ErrnoOf(::symlink("../digital-output/0", fresh.c_str()))},
      {"mkdir", ErrnoOf(::mkdir(fresh.c_str(), 0755))},
      {"rmdir by-name", ErrnoOf(::rmdir(daemon_->Path("by-name").c_str()))},
      {"lutimes", ErrnoOf(::utimensat(AT_FDCWD, pump.c_str(), times, AT_SYMLINK_NOFOLLOW))},
      {"lchown", ErrnoOf(::lchown(pump.c_str(), 1, 1))},
      {"readlink of a directory",
       ErrnoOf(static_cast<int>(::readlink(daemon_->Path("by-name").c_str(), buffer, 8)))},
  };
  for (const Row& row : rows) {
    // readlink on a directory gives EINVAL because it is not a link; every change is refused with
    // EPERM.
    EXPECT_EQ(row.Error, std::string(row.Name).starts_with("readlink") ? EINVAL : EPERM)
        << row.Name << ": " << std::strerror(row.Error);
  }
  char target[64] = {};
  // The link is still there with its target: "../digital-output/0/channel/3" has 29 characters.
  EXPECT_EQ(::readlink(pump.c_str(), target, sizeof target), 29);
}

TEST_F(NamesTest, RackfsWaitTakesANameAndPrintsItAsGiven) {
  for (const char* file : {"by-name/door/state.txt", "by-name/inputs/state.bin"}) {
    SCOPED_TRACE(file);
    // The shell enters the mount so that rackfs-wait gets the relative name, and exec keeps the
    // pid, so the wait channel read below is that of rackfs-wait itself.
    ChildProcess waiter({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" \"$3\"", "sh",
                         daemon_->MountPoint(), RACKFS_WAIT_BINARY, file},
                        dir_);
    // The levels may change only once the waiter sleeps; a change made earlier could be taken for
    // the starting content and never be reported. An early exit ends the wait too.
    ASSERT_TRUE(WaitUntil(
        [&] {
          return ReadFile("/proc/" + std::to_string(waiter.pid()) + "/wchan").find("poll") !=
                     std::string::npos ||
                 waiter.Wait(0ms);
        },
        10s));
    ASSERT_FALSE(waiter.Exited()) << waiter.Stderr();
    const bool binary = std::string(file).ends_with(".bin");
    ASSERT_EQ(rack_->Control(binary ? "set-levels 1 0xFFFC\n" : "set-levels 1 0xFFFF\n"), 0);
    ASSERT_TRUE(waiter.Wait(20s)) << waiter.ThreadStates();
    EXPECT_EQ(waiter.ExitStatus(), 0) << waiter.Stderr();
    EXPECT_EQ(waiter.Stdout(), std::string(file) + (binary ? ": 03 00\n" : ": 0\n"));
  }
  // A name of an analog channel is still no digital state file.
  const auto analog = Shell(
      "cd " + daemon_->MountPoint() + " && " + RACKFS_WAIT_BINARY + " by-name/tank/raw.txt", dir_);
  // An error exits with 1, at once and without waiting for a change.
  EXPECT_EQ(analog.exitStatus, 1);
  EXPECT_EQ(analog.err,
            "rackfs-wait: by-name/tank/raw.txt: not a digital state file (only those signal a "
            "change)\n");
}

// Started by hand: a faulty table, and the tree without one.
class NamesStartTest : public RackAndDaemonTest {
 protected:
  NamesStartTest() : RackAndDaemonTest("rackfs-names-start") {}
};

TEST_F(NamesStartTest, AFaultyTableStopsTheStartBeforeAnythingIsMounted) {
  // A working rack with valid bus paths leaves the table as the only reason for the start to fail.
  SimulatedRack rack(dir_, kRack);
  ASSERT_TRUE(rack.Started()) << rack.Process().Stderr();
  const std::string table = dir_ + "/names";
  std::ofstream(table) << "pump digital-output/0/channel/3\n\n# inputs\npump digital-input/1\n";
  struct Case {
    std::vector<std::string> Option;
    std::string Error;
  };
  const Case cases[] = {
      {{"-c", table}, table + ":4: name 'pump' is already given on line 1\n"},
      {{"--channels=" + dir_ + "/missing"}, dir_ + "/missing: No such file or directory\n"},
      {{"-c", dir_}, dir_ + ": not a regular file\n"},
      // Neither blocks the start nor is read without end.
      {{"-c", dir_ + "/fifo"}, dir_ + "/fifo: not a regular file\n"},
      {{"-c", "/dev/zero"}, "/dev/zero: not a regular file\n"},
  };
  // The cases above hold only the path; the FIFO has to exist before the loop runs them. Opening
  // one for reading normally blocks until a writer comes.
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  // The parent directory does not exist either, so its absence afterwards shows that the start
  // stopped before preparing a mount point.
  const std::string mount = dir_ + "/never/io";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Error);
    std::vector<std::string> argv{RACKFS_BINARY};
    argv.insert(argv.end(), c.Option.begin(), c.Option.end());
    argv.insert(argv.end(), {mount, rack.Bus(1), rack.Bus(2), rack.Bus(3)});
    const auto result = testing_support::Run(argv, dir_);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.Error);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/never"));
  }
}

TEST_F(NamesStartTest, WithoutATableTheTreeIsAsBefore) {
  rack_ = std::make_unique<SimulatedRack>(dir_, kRack);
  ASSERT_TRUE(rack_->Started()) << rack_->Process().Stderr();
  // As the service passes it when no table is set.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--channels="}}) {
    SCOPED_TRACE(options.empty() ? "no option" : options[0]);
    daemon_ = std::make_unique<Daemon>(dir_, *rack_, "mnt", options);
    ASSERT_TRUE(daemon_->WaitCreated()) << daemon_->Process().Stderr();
    EXPECT_EQ(RawListing(daemon_->MountPoint()), RootListing());
    struct stat st {};
    EXPECT_EQ(ErrnoOf(::lstat(daemon_->Path("by-name").c_str(), &st)), ENOENT);
    char target[8];
    // A module's position is a real directory and not a link, hence EINVAL.
    EXPECT_EQ(::readlink(daemon_->Path("digital-output/0").c_str(), target, sizeof target), -1);
    EXPECT_EQ(errno, EINVAL);
    // An empty --channels= counts as no table and is accepted without a message.
    EXPECT_EQ(daemon_->Process().Stderr(), "");
    // Ends this daemon before the next takes the same mount point. Plain assignment in the next
    // round would construct the new daemon first, and the old one's destructor would then detach
    // the new mount.
    daemon_.reset();
  }
}

}  // namespace
}  // namespace rackfs::e2e
