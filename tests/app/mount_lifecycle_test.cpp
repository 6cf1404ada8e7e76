#include "app/mount_lifecycle.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "common/mount_info.h"
#include "private_mounts.h"

namespace rackfs {
namespace {

// The kernel escapes space, tab, newline and backslash in mount points; the
// notice compares the decoded field with the resolved mount point.
constexpr const char* kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "35 22 0:31 / /mnt/io rw,nosuid,nodev,relatime shared:2 - fuse rackfs rw\n"
    "36 22 0:32 / /mnt/with\\040space\\011tab rw - fuse x rw\n"
    "37 22 0:33 / /mnt/new\\012line\\134back rw - fuse x rw\n"
    "short line\n";

class MountTableFileTest : public testing::Test {
 protected:
  void SetUp() override { dir_ = testing_support::MakeTempDir("rackfs-table"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& content) {
    const std::string path = dir_ + "/mountinfo";
    std::ofstream(path) << content;
    return path;
  }
  std::string dir_;
};

TEST_F(MountTableFileTest, ListsTheDecodedMountPointExactly) {
  const std::string table = Write(kMountInfo);
  std::vector<std::string> points;
  for (const MountEntry& entry : ReadMountTable(table.c_str())) points.push_back(entry.MountPoint);
  EXPECT_EQ(points, (std::vector<std::string>{"/", "/mnt/io", "/mnt/with space\ttab",
                                              "/mnt/new\nline\\back"}));
}

// Our mount is then never found: nothing is ours to remove, no notice is
// printed, and the reason is there for verbose mode.
TEST_F(MountTableFileTest, UnreadableTableIdentifiesNothing) {
  const std::string missing = dir_ + "/absent";
  OwnMount own;
  own.PrepareWith(dir_, "fuse.rackfs", 1);
  std::string error;
  EXPECT_FALSE(own.Identify(missing.c_str(), &error));
  EXPECT_EQ(error, missing + ": No such file or directory");
  UniqueFd mount;
  EXPECT_FALSE(own.TryOpenOnTop(mount, missing.c_str()));
}

bool MountedAt(const std::string& path) {
  for (const MountEntry& entry : ReadMountTable()) {
    if (entry.MountPoint == path) return true;
  }
  return false;
}

class UnmountOnceTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::path(testing::TempDir()) / ("rackfs-unmount-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(UnmountOnceTest, EmptyOrMissingMountPointLeavesTheFlagAlone) {
  UnmountRecord state;
  UnmountIfNeeded(state);
  EXPECT_EQ(state.Started.load(), 0);
  state.MountPoint = "";
  UnmountIfNeeded(state);
  EXPECT_EQ(state.Started.load(), 0);
}

TEST_F(UnmountOnceTest, SecondCallDoesNothingEvenAfterAFailedAttempt) {
  UnmountRecord state;
  state.Verbose = true;
  state.MountPoint = dir_.string();
  // A session on a directory where nothing of ours was ever mounted.
  state.Mount.Prepare(dir_.string(), "fuse.rackfs");
  state.Mount.Identify();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  UnmountIfNeeded(state);
  UnmountIfNeeded(state);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(state.Started.load(), 1);
}

// Without our own mount on top there is no umount call and no line, verbose
// or not: not for a plain directory, a missing one, the empty path, or a
// file system of someone else's mounted at the path (a tmpfs this test
// mounts in its own mount namespace), which stays mounted.
TEST_F(UnmountOnceTest, NothingOfOursMountedMakesNoAttempt) {
  if (!testing_support::CanMountPrivately())
    GTEST_SKIP() << "needs root and a private mount namespace";
  const std::string mounted = (dir_ / "mounted").string();
  std::filesystem::create_directory(mounted);
  ASSERT_EQ(::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=16k"), 0) << std::strerror(errno);
  const std::string paths[] = {dir_.string(), (dir_ / "absent").string(), "", mounted};
  for (const std::string& path : paths) {
    for (const bool verbose : {false, true}) {
      OwnMount own;
      own.Prepare(path, "tmpfs");
      own.Identify();
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      Unmount(path, own, verbose);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << path;
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << path;
    }
  }
  EXPECT_TRUE(MountedAt(mounted));
  ::umount2(mounted.c_str(), MNT_DETACH);
}

// Every test program that mounts runs in a mount namespace of its own whose
// mounts propagate nowhere: what it mounts or unmounts, even by mistake,
// never reaches the machine's mount table.
TEST(PrivateMountsTest, TestsRunInAPrivateMountNamespace) {
  if (::getuid() != 0) GTEST_SKIP() << "only root can make a mount namespace";
  // Not the namespace of the program that started this one (CTest, a shell).
  ASSERT_TRUE(testing_support::MountsArePrivate());
  struct stat own {};
  struct stat starter {};
  ASSERT_EQ(::stat("/proc/self/ns/mnt", &own), 0);
  ASSERT_EQ(::stat(("/proc/" + std::to_string(::getppid()) + "/ns/mnt").c_str(), &starter), 0);
  EXPECT_NE(own.st_ino, starter.st_ino);
  for (const MountEntry& entry : ReadMountTable()) {
    EXPECT_FALSE(entry.Shared) << entry.MountPoint;
  }
}

}  // namespace
}  // namespace rackfs
