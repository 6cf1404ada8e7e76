// Stopping and restarting the daemon as a machine's operator and its service
// manager do: every way out, with an absolute or a relative mount point,
// with the mount idle or busy, a file system mounted beneath it, a failed
// start, a daemon killed outright, two daemons stacked on one path.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "emulation.h"
#include "mounted_rack.h"
#include "text_files.h"

namespace rackfs::e2e {
namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::Lines;
using testing_support::ReadFile;
using testing_support::WaitUntil;

// Generous: the sanitizer builds run many of these at once.
constexpr auto kWait = 60s;

const std::string kBeneath = "beneath\n";
const std::string kFound = "Found digital output module at address 0.";
const std::string kAborted = "fuse: reading device: Software caused connection abort";

struct MountRecord {
  uint64_t id = 0;
  uint64_t parent = 0;
  std::string point;
  std::string type;
};

// The test's own reading of the mount table, independent of the daemon's.
std::vector<MountRecord> Mounts() {
  std::vector<MountRecord> mounts;
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;) fields.push_back(field);
    MountRecord record;
    if (fields.size() < 8) continue;
    record.id = std::stoull(fields[0]);
    record.parent = std::stoull(fields[1]);
    record.point = fields[4];
    for (size_t i = 6; i + 1 < fields.size(); ++i) {
      if (fields[i] == "-") record.type = fields[i + 1];
    }
    mounts.push_back(record);
  }
  return mounts;
}

// The mount a lookup of the path reaches; none when nothing is mounted there.
std::optional<MountRecord> TopAt(const std::string& path) {
  const std::vector<MountRecord> mounts = Mounts();
  for (const MountRecord& m : mounts) {
    if (m.point != path) continue;
    bool covered = false;
    for (const MountRecord& above : mounts) {
      covered = covered || (above.point == path && above.parent == m.id);
    }
    if (!covered) return m;
  }
  return std::nullopt;
}

std::string TopType(const std::string& path) {
  const auto top = TopAt(path);
  return top ? top->type : "";
}

// Mounts of the daemon's anywhere below the directory.
std::vector<std::string> DaemonMountsUnder(const std::string& dir) {
  std::vector<std::string> points;
  for (const MountRecord& m : Mounts()) {
    if (m.type == "fuse.rackfs" && m.point.starts_with(dir + "/")) points.push_back(m.point);
  }
  return points;
}

// The daemon's module answers a read through the mount.
bool Answers(const std::string& mount) {
  const std::string state = ReadFile(mount + "/digital-output/0/channel/0/state.txt");
  return state == "0\n" || state == "1\n";
}

// Standard error without the verbose probe lines of the absent modules.
std::vector<std::string> ErrorsBesideProbes(const std::string& err) {
  std::vector<std::string> kept;
  for (const std::string& line : Lines(err)) {
    if (!line.starts_with("I2c communication failed for ")) kept.push_back(line);
  }
  return kept;
}

enum class Way { Interrupt, Quit, Terminate, Hangup, Umount, Fusermount };
enum class Name { Absolute, Relative };
enum class Load { Idle, ShellInside, OpenFile };

struct StopCase {
  Way way;
  Name name;
  Load load;
};

std::string CaseName(const StopCase& c) {
  static const char* const ways[] = {"Interrupt", "Quit",   "Terminate",
                                     "Hangup",    "Umount", "Fusermount"};
  static const char* const loads[] = {"Idle", "ShellInside", "OpenFile"};
  return std::string(ways[static_cast<int>(c.way)]) +
         (c.name == Name::Absolute ? "_Absolute_" : "_Relative_") + loads[static_cast<int>(c.load)];
}

void PrintTo(const StopCase& c, std::ostream* out) {
  *out << CaseName(c);
}

int SignalOf(Way way) {
  switch (way) {
    case Way::Interrupt:
      return SIGINT;
    case Way::Quit:
      return SIGQUIT;
    case Way::Terminate:
      return SIGTERM;
    case Way::Hangup:
      return SIGHUP;
    default:
      return 0;
  }
}

class StopRestartTest : public testing::Test {
 protected:
  void SetUp() override {
    RACKFS_SKIP_UNDER_EMULATION(testing_support::kStartsTargetPrograms);
    if (!CanMount()) GTEST_SKIP() << "needs root and /dev/fuse";
    dir_ = testing_support::MakeTempDir("rackfs-stop");
    rack_ =
        std::make_unique<SimulatedRack>(dir_, std::vector<std::string>{"-m", "digital-output 0"});
    ASSERT_TRUE(rack_->Started()) << rack_->Process().Stderr();
  }

  void TearDown() override {
    holders_.clear();
    daemons_.clear();
    otherRack_.reset();
    if (dir_.empty()) return;
    // Whatever a failed test left: every mount below the directory but the
    // rack's, the latest first, then the rack.
    for (bool again = true; again;) {
      again = false;
      const std::vector<MountRecord> mounts = Mounts();
      for (auto m = mounts.rbegin(); m != mounts.rend(); ++m) {
        if (m->point.starts_with(dir_ + "/") && m->point != rack_->MountPoint() &&
            ::umount2(m->point.c_str(), MNT_DETACH) == 0) {
          again = true;
          break;
        }
      }
    }
    rack_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A tmpfs at the path holding one file, as a machine may have one there.
  void MountTmpfsWithFile(const std::string& path) {
    std::filesystem::create_directories(path);
    ASSERT_EQ(::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    std::ofstream(path + "/file") << kBeneath;
  }

  void ExpectTmpfsUntouched(const std::string& path) {
    EXPECT_EQ(TopType(path), "tmpfs") << path;
    EXPECT_EQ(ReadFile(path + "/file"), kBeneath) << path;
  }

  // The daemon started from a shell in `cwd`, verbose, on the rack's buses.
  ChildProcess& StartDaemon(const std::string& cwd, const std::string& name,
                            std::vector<std::string> buses = {}) {
    if (buses.empty()) buses = {rack_->Bus(1), rack_->Bus(2), rack_->Bus(3)};
    std::vector<std::string> argv = {
        "/bin/bash", "-c", "cd -- \"$0\" && exec \"$@\"", cwd, RACKFS_BINARY, "-v", name};
    argv.insert(argv.end(), buses.begin(), buses.end());
    daemons_.push_back(std::make_unique<ChildProcess>(argv, dir_));
    return *daemons_.back();
  }

  // Serving: our mount is the one the path reaches and answers a read.
  static bool WaitServing(ChildProcess& daemon, const std::string& absolute) {
    return WaitUntil(
               [&] {
                 return daemon.Wait(0ms) ||
                        (TopType(absolute) == "fuse.rackfs" && Answers(absolute));
               },
               kWait) &&
           !daemon.Exited();
  }

  // A process that keeps the mount busy until killed: a shell whose working
  // directory is inside it, or one holding a file of it open.
  void Occupy(Load load, const std::string& absolute) {
    if (load == Load::Idle) return;
    const std::string inside = absolute + "/digital-output/0";
    const std::string command = load == Load::ShellInside
                                    ? "cd -- \"$0\" && exec sleep 600"
                                    : "exec 3< \"$0/state.txt\"; exec sleep 600";
    holders_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/bash", "-c", command, inside}, dir_));
    const std::string proc = "/proc/" + std::to_string(holders_.back()->pid());
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(proc + "/comm") == "sleep\n"; }, kWait));
  }

  void ReleaseHolders() {
    for (auto& holder : holders_) {
      holder->Signal(SIGKILL);
      EXPECT_TRUE(holder->Wait(kWait));
    }
    holders_.clear();
  }

  // A daemon serving at `mount` (first_, the record of its mount in
  // firstMount_) and a second simulated rack (otherRack_) for daemons
  // beside it; called through ASSERT_NO_FATAL_FAILURE.
  void StartFirstBesideAnotherRack(const std::string& mount) {
    first_ = &StartDaemon(dir_, mount);
    ASSERT_TRUE(WaitServing(*first_, mount)) << first_->Stderr();
    firstMount_ = TopAt(mount);
    ASSERT_TRUE(firstMount_.has_value());
    otherRack_ = std::make_unique<SimulatedRack>(
        dir_, std::vector<std::string>{"-m", "digital-output 0"}, "other-bus");
    ASSERT_TRUE(otherRack_->Started());
  }

  std::string dir_;
  std::unique_ptr<SimulatedRack> rack_;
  std::vector<std::unique_ptr<ChildProcess>> daemons_;
  std::vector<std::unique_ptr<ChildProcess>> holders_;
  ChildProcess* first_ = nullptr;
  std::optional<MountRecord> firstMount_;
  std::unique_ptr<SimulatedRack> otherRack_;  // goes after the daemons
};

// The daemon's standard output in order, without the mount notice, which is
// counted instead.
std::vector<std::string> StdoutWithoutNotice(const std::string& out, const std::string& name,
                                             int& notices) {
  std::vector<std::string> kept;
  notices = 0;
  for (const std::string& line : Lines(out)) {
    if (line == "Created filesystem at " + name + ".") {
      ++notices;
    } else {
      kept.push_back(line);
    }
  }
  return kept;
}

std::vector<std::string> Echo(const std::string& name, const std::vector<std::string>& buses) {
  return {"Mountpoint: " + name, "I2C1 bus: " + buses[0], "I2C2 bus: " + buses[1],
          "I2C3 bus: " + buses[2]};
}

class StopTest : public StopRestartTest, public testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, RemovesOnlyItsOwnMount) {
  const StopCase& c = GetParam();
  // For a relative name the shell's directory is below the temporary one,
  // and the same name taken from / leads to a decoy inside it too: it is
  // what a daemon that unmounts by the relative name from / would hit.
  std::string cwd = dir_;
  std::string name = dir_ + "/plant/mnt";
  std::string absolute = name;
  std::string decoy;
  if (c.name == Name::Relative) {
    cwd = dir_ + "/cwd";
    name = dir_.substr(1) + "/plant/mnt";
    absolute = cwd + "/" + name;
    decoy = "/" + name;
    MountTmpfsWithFile(decoy);
  }
  MountTmpfsWithFile(absolute);
  const std::vector<std::string> buses = {rack_->Bus(1), rack_->Bus(2), rack_->Bus(3)};
  const bool busy = c.load != Load::Idle;
  const int signal = SignalOf(c.way);

  // The end of the session races with the signal path and with the mount
  // notice; a few rounds on the same path.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ChildProcess& daemon = StartDaemon(cwd, name);
    ASSERT_TRUE(WaitServing(daemon, absolute))
        << daemon.Stdout() << testing::PrintToString(ErrorsBesideProbes(daemon.Stderr()));
    Occupy(c.load, absolute);

    if (signal != 0) {
      daemon.Signal(signal);
    } else {
      // From the same directory, by the same name, as the operator would;
      // a busy mount is refused by the plain forms, so the lazy ones.
      const std::string tool = c.way == Way::Umount
                                   ? (busy ? "umount -l" : "umount")
                                   : (busy ? "fusermount3 -u -z" : "fusermount3 -u");
      const auto result = Shell("cd -- '" + cwd + "' && " + tool + " '" + name + "'", dir_);
      ASSERT_EQ(result.exitStatus, 0) << tool << ": " << result.err;
      // A lazily detached mount lives on while it is in use.
      ReleaseHolders();
    }
    ASSERT_TRUE(daemon.Wait(kWait)) << daemon.ThreadStates();
    ReleaseHolders();

    std::vector<std::string> expectedOut = Echo(name, buses);
    expectedOut.push_back(kFound);
    std::vector<std::string> expectedErr;
    switch (c.way) {
      case Way::Interrupt:
      case Way::Quit:
        EXPECT_EQ(daemon.TermSignal(), signal) << daemon.ExitStatus();
        expectedOut.push_back("Unmounted " + name + ".");
        break;
      case Way::Terminate:
      case Way::Hangup:
        EXPECT_EQ(daemon.ExitStatus(), 8);
        expectedOut.push_back("Unmounted " + name + ".");
        break;
      default:
        // Rarely the kernel aborts the connection of a lazily detached
        // busy mount before libfuse reads its end; libfuse says so.
        if (busy && daemon.ExitStatus() == 8) {
          expectedErr.push_back(kAborted);
        } else {
          EXPECT_EQ(daemon.ExitStatus(), 0);
        }
    }
    int notices = 0;
    EXPECT_EQ(StdoutWithoutNotice(daemon.Stdout(), name, notices), expectedOut);
    // The notice compares the mount table with the name resolved, and
    // names it as given.
    EXPECT_EQ(notices, 1) << daemon.Stdout();
    EXPECT_EQ(ErrorsBesideProbes(daemon.Stderr()), expectedErr);

    EXPECT_EQ(DaemonMountsUnder(dir_), std::vector<std::string>{});
    ExpectTmpfsUntouched(absolute);
    if (!decoy.empty()) ExpectTmpfsUntouched(decoy);
    EXPECT_EQ(TopType(rack_->MountPoint()), "fuse.rackfs-sim");
    daemons_.clear();
    if (HasFailure()) break;
  }
}

std::vector<StopCase> AllStopCases() {
  std::vector<StopCase> cases;
  for (Way way :
       {Way::Interrupt, Way::Quit, Way::Terminate, Way::Hangup, Way::Umount, Way::Fusermount}) {
    for (Name name : {Name::Absolute, Name::Relative}) {
      for (Load load : {Load::Idle, Load::ShellInside, Load::OpenFile}) {
        cases.push_back({way, name, load});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Ways, StopTest, testing::ValuesIn(AllStopCases()),
                         [](const auto& info) { return CaseName(info.param); });

// A start that fails at a bus leaves whatever is mounted at the mount point
// as it was: a file system of someone else's, or a daemon already serving.
TEST_F(StopRestartTest, FailedStartLeavesTheMountThereAlone) {
  const std::string file = dir_ + "/regular-file";
  std::ofstream(file) << "x";
  const struct {
    const char* name;
    std::vector<std::string> buses;
    std::string err;
  } cases[] = {
      {"missing",
       {"/nonexistent-bus", rack_->Bus(2), rack_->Bus(3)},
       "open /nonexistent-bus failed: No such file or directory"},
      {"null device",
       {"/dev/null", rack_->Bus(2), rack_->Bus(3)},
       "I2C bus /dev/null is not an I2C adapter: Inappropriate ioctl for device"},
      {"directory",
       {dir_, rack_->Bus(2), rack_->Bus(3)},
       "open " + dir_ + " failed: Is a directory"},
      {"regular file",
       {rack_->Bus(1), file, rack_->Bus(3)},
       "I2C bus " + file + " is not an I2C adapter: Inappropriate ioctl for device"},
      {"third missing",
       {rack_->Bus(1), rack_->Bus(2), "/nonexistent-3"},
       "open /nonexistent-3 failed: No such file or directory"},
  };
  const std::string mount = dir_ + "/mnt";
  MountTmpfsWithFile(mount);
  for (const bool daemonThere : {false, true}) {
    ChildProcess* first = nullptr;
    if (daemonThere) {
      first = &StartDaemon(dir_, mount);
      ASSERT_TRUE(WaitServing(*first, mount)) << first->Stderr();
    }
    const auto before = TopAt(mount);
    ASSERT_TRUE(before.has_value());
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (daemonThere ? ", over a daemon" : ", over a tmpfs"));
      ChildProcess& failed = StartDaemon(dir_, mount, c.buses);
      ASSERT_TRUE(failed.Wait(kWait));
      EXPECT_EQ(failed.ExitStatus(), 1);
      std::vector<std::string> out = Echo(mount, c.buses);
      int notices = 0;
      EXPECT_EQ(StdoutWithoutNotice(failed.Stdout(), mount, notices), out);
      EXPECT_EQ(failed.Stderr(), c.err + "\n");
      const auto after = TopAt(mount);
      ASSERT_TRUE(after.has_value());
      EXPECT_EQ(after->id, before->id);
    }
    if (first != nullptr) {
      EXPECT_TRUE(Answers(mount));
      first->Signal(SIGINT);
      ASSERT_TRUE(first->Wait(kWait));
      EXPECT_EQ(first->TermSignal(), SIGINT);
    }
    ExpectTmpfsUntouched(mount);
  }
}

// A daemon killed outright leaves its mount dead; the next start on the same
// path clears it and serves, whether the path is given absolute or relative.
TEST_F(StopRestartTest, StartAfterAKillServesAgain) {
  for (const Name kind : {Name::Absolute, Name::Relative}) {
    SCOPED_TRACE(kind == Name::Absolute ? "absolute" : "relative");
    const std::string cwd = dir_;
    const std::string name = kind == Name::Absolute ? dir_ + "/killed" : "killed-relative";
    const std::string absolute = kind == Name::Absolute ? name : dir_ + "/" + name;
    MountTmpfsWithFile(absolute);

    ChildProcess& killed = StartDaemon(cwd, name);
    ASSERT_TRUE(WaitServing(killed, absolute)) << killed.Stderr();
    killed.Signal(SIGKILL);
    ASSERT_TRUE(killed.Wait(kWait));
    struct stat attributes {};
    ASSERT_NE(::stat(absolute.c_str(), &attributes), 0);
    ASSERT_EQ(errno, ENOTCONN);

    ChildProcess& restarted = StartDaemon(cwd, name);
    ASSERT_TRUE(WaitServing(restarted, absolute)) << restarted.Stdout() << restarted.Stderr();
    restarted.Signal(SIGINT);
    ASSERT_TRUE(restarted.Wait(kWait));
    EXPECT_EQ(restarted.TermSignal(), SIGINT);
    std::vector<std::string> expected = Echo(name, {rack_->Bus(1), rack_->Bus(2), rack_->Bus(3)});
    expected.push_back("Cleared a stale mount at " + name + ".");
    expected.push_back(kFound);
    expected.push_back("Unmounted " + name + ".");
    int notices = 0;
    EXPECT_EQ(StdoutWithoutNotice(restarted.Stdout(), name, notices), expected);
    EXPECT_EQ(ErrorsBesideProbes(restarted.Stderr()), std::vector<std::string>{});
    EXPECT_EQ(DaemonMountsUnder(dir_), std::vector<std::string>{});
    ExpectTmpfsUntouched(absolute);
  }
}

// A dead mount of another program is not ours to clear: the start fails and
// the mount stays as it was.
TEST_F(StopRestartTest, DeadMountOfAnotherProgramIsLeftAlone) {
  SimulatedRack other(dir_, {"--empty"}, "other");
  ASSERT_TRUE(other.Started());
  other.Process().Signal(SIGKILL);
  ASSERT_TRUE(other.Process().Wait(kWait));
  const auto before = TopAt(other.MountPoint());
  ASSERT_TRUE(before.has_value());

  ChildProcess& daemon = StartDaemon(dir_, other.MountPoint());
  ASSERT_TRUE(daemon.Wait(kWait));
  EXPECT_EQ(daemon.ExitStatus(), 1);
  EXPECT_EQ(daemon.Stdout().find("Cleared"), std::string::npos) << daemon.Stdout();
  EXPECT_TRUE(daemon.Stderr().starts_with("Failed to create mountpoint directory '" +
                                          other.MountPoint() + "': "))
      << daemon.Stderr();
  const auto after = TopAt(other.MountPoint());
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->id, before->id);
  EXPECT_EQ(after->type, "fuse.rackfs-sim");
}

// A second daemon of another rack started on the path of a running one
// stacks its mount on the first; however it stops, the first one goes on
// serving.
TEST_F(StopRestartTest, SecondDaemonStackedOnTheFirstStopsAlone) {
  const std::string mount = dir_ + "/mnt";
  MountTmpfsWithFile(mount);
  ASSERT_NO_FATAL_FAILURE(StartFirstBesideAnotherRack(mount));
  ChildProcess& first = *first_;
  const SimulatedRack& otherRack = *otherRack_;

  for (const Way way : {Way::Interrupt, Way::Terminate, Way::Umount}) {
    SCOPED_TRACE(static_cast<int>(way));
    ChildProcess& second =
        StartDaemon(dir_, mount, {otherRack.Bus(1), otherRack.Bus(2), otherRack.Bus(3)});
    ASSERT_TRUE(
        WaitUntil([&] { return TopAt(mount) && TopAt(mount)->parent == firstMount_->id; }, kWait))
        << second.Stderr();
    ASSERT_TRUE(WaitServing(second, mount));
    if (way == Way::Umount) {
      ASSERT_EQ(Shell("umount " + mount, dir_).exitStatus, 0);
    } else {
      second.Signal(SignalOf(way));
    }
    ASSERT_TRUE(second.Wait(kWait));
    // Its own mount announced once, never the first one's.
    int notices = 0;
    StdoutWithoutNotice(second.Stdout(), mount, notices);
    EXPECT_EQ(notices, 1) << second.Stdout();
    EXPECT_EQ(second.Stdout().find("Unmounted") != std::string::npos, way != Way::Umount);
    EXPECT_EQ(ErrorsBesideProbes(second.Stderr()), std::vector<std::string>{});
    const auto top = TopAt(mount);
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(top->id, firstMount_->id);
    EXPECT_FALSE(first.Wait(0ms));
    EXPECT_TRUE(Answers(mount));
  }
  first.Signal(SIGINT);
  ASSERT_TRUE(first.Wait(kWait));
  EXPECT_EQ(first.TermSignal(), SIGINT);
  EXPECT_NE(first.Stdout().find("Unmounted " + mount + ".\n"), std::string::npos);
  ExpectTmpfsUntouched(mount);
  // Stopped before the rack it was served by goes.
  daemons_.clear();
}

// A rack is driven by one daemon: a second one on any of its buses is
// refused with one line and status 1 before it looks at its mount point,
// and one given the same device for two buses is refused as a bus that
// cannot be opened is; the first serves on.
TEST_F(StopRestartTest, OneDaemonPerRack) {
  const std::string mount = dir_ + "/mnt";
  ASSERT_NO_FATAL_FAILURE(StartFirstBesideAnotherRack(mount));
  ChildProcess& first = *first_;
  const SimulatedRack& otherRack = *otherRack_;
  const std::string holder = "(pid " + std::to_string(first.pid()) + ")";
  const std::string alias = dir_ + "/alias-1";
  std::filesystem::create_symlink(otherRack.Bus(1), alias);
  const struct {
    const char* name;
    std::vector<std::string> buses;
    std::string where;  // the second daemon's mount point
    std::string err;
  } cases[] = {
      {"the same buses, the same path",
       {rack_->Bus(1), rack_->Bus(2), rack_->Bus(3)},
       mount,
       "I2C bus " + rack_->Bus(1) + " is in use by another process " + holder + "."},
      {"one bus of the rack, another path",
       {otherRack.Bus(1), otherRack.Bus(2), rack_->Bus(3)},
       dir_ + "/second",
       "I2C bus " + rack_->Bus(3) + " is in use by another process " + holder + "."},
      {"one device for two buses",
       {otherRack.Bus(1), otherRack.Bus(2), otherRack.Bus(2)},
       dir_ + "/third",
       "I2C2 bus " + otherRack.Bus(2) + " and I2C3 bus " + otherRack.Bus(2) +
           " are the same device."},
      {"one device by two names",
       {otherRack.Bus(1), alias, otherRack.Bus(3)},
       dir_ + "/fourth",
       "I2C1 bus " + otherRack.Bus(1) + " and I2C2 bus " + alias + " are the same device."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess& second = StartDaemon(dir_, c.where, c.buses);
    ASSERT_TRUE(second.Wait(kWait));
    EXPECT_EQ(second.ExitStatus(), 1);
    int notices = 0;
    EXPECT_EQ(StdoutWithoutNotice(second.Stdout(), c.where, notices), Echo(c.where, c.buses));
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(second.Stderr(), c.err + "\n");
    // A daemon refused for a held bus leaves even the mount point alone; a
    // fault of the settings is named where a bus that cannot be opened is.
    if (c.where != mount) {
      EXPECT_EQ(std::filesystem::exists(c.where), c.err.find("same device") != std::string::npos);
    }
    const auto top = TopAt(mount);
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(top->id, firstMount_->id);
    EXPECT_TRUE(Answers(mount));
  }
  first.Signal(SIGINT);
  ASSERT_TRUE(first.Wait(kWait));
  EXPECT_EQ(first.TermSignal(), SIGINT);
}

// A file system mounted on the daemon's mount, or inside its tree, is not
// the daemon's to remove: a stop leaves both in place and says so in one
// line; a mount on top goes on answering, and once it is gone the next
// start clears the dead mount it covered.
TEST_F(StopRestartTest, AStopNeverRemovesAnotherMount) {
  const struct {
    const char* name;
    std::string other;  // below the daemon's mount point
    int signal;
    std::string line;
  } cases[] = {
      {"covered, SIGTERM", "", SIGTERM, "stays under another mount; the next start clears it."},
      {"covered, SIGINT", "", SIGINT, "stays under another mount; the next start clears it."},
      {"inside, SIGTERM", "/digital-output", SIGTERM,
       "stays: another mount lies inside it; the next start clears it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mount = dir_ + "/covered";
    ChildProcess& daemon = StartDaemon(dir_, mount);
    ASSERT_TRUE(WaitServing(daemon, mount)) << daemon.Stderr();
    const auto own = TopAt(mount);
    ASSERT_TRUE(own.has_value());
    const std::string other = mount + c.other;
    ASSERT_EQ(::mount("tmpfs", other.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    std::ofstream(other + "/file") << kBeneath;

    daemon.Signal(c.signal);
    ASSERT_TRUE(daemon.Wait(kWait));
    if (c.signal == SIGTERM) {
      EXPECT_EQ(daemon.ExitStatus(), 8);
    } else {
      EXPECT_EQ(daemon.TermSignal(), c.signal);
    }
    EXPECT_EQ(daemon.Stdout().find("Unmounted"), std::string::npos) << daemon.Stdout();
    EXPECT_EQ(ErrorsBesideProbes(daemon.Stderr()),
              std::vector<std::string>{"The mount at " + mount + " " + c.line})
        << daemon.Stderr();
    EXPECT_EQ(DaemonMountsUnder(dir_), std::vector<std::string>{mount});
    if (c.other.empty()) {
      ExpectTmpfsUntouched(other);
      // The other mount gone, a new start clears ours and serves.
      ASSERT_EQ(::umount2(other.c_str(), 0), 0) << std::strerror(errno);
    } else {
      // Still mounted inside ours, though a path through our ended session
      // no longer reaches it once the kernel looks again.
      bool inside = false;
      for (const MountRecord& m : Mounts())
        inside = inside || (m.point == other && m.type == "tmpfs");
      EXPECT_TRUE(inside);
      ASSERT_EQ(::umount2(mount.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    }
    ChildProcess& next = StartDaemon(dir_, mount);
    ASSERT_TRUE(WaitServing(next, mount)) << next.Stderr();
    EXPECT_EQ(next.Stdout().find("Cleared a stale mount at " + mount + ".") != std::string::npos,
              c.other.empty())
        << next.Stdout();
    next.Signal(SIGTERM);
    ASSERT_TRUE(next.Wait(kWait));
    EXPECT_EQ(next.ExitStatus(), 8);
    EXPECT_EQ(DaemonMountsUnder(dir_), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace rackfs::e2e
