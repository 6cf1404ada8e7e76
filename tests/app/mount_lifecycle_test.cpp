#include "app/mount_lifecycle.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "common/mount_info.h"
#include "private_mounts.h"

namespace rackfs {
namespace {

constexpr const char* kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "35 22 0:31 / /mnt/io rw,nosuid,nodev,relatime shared:2 - fuse rackfs rw\n"
    "36 22 0:32 / /mnt/with\\040space rw - fuse x rw\n"
    "short line\n";

struct MountInfoCase {
  const char* path;
  bool listed;
};

TEST(MountInfoTest, ComparesTheFifthFieldExactly) {
  const MountInfoCase cases[] = {
      {"/mnt/io", true},
      {"/mnt/io/", true},
      {"/mnt/io//", true},
      {"/mnt/io/.", false},
      {"/mnt//io", false},
      {"mnt/io", false},
      {"/mnt/IO", false},
      {"/mnt/with space", false},
      {"/mnt/with\\040space", true},
      {"/", false},
      {"", false},
      {"/mnt", false},
      {"line", false},
  };
  for (const MountInfoCase& c : cases) {
    std::istringstream table(kMountInfo);
    EXPECT_EQ(MountInfoListsPath(table, c.path), c.listed) << c.path;
  }
}

TEST(MountInfoTest, TrimsEveryTrailingSlash) {
  EXPECT_EQ(TrimTrailingSlashes("/mnt/io//"), "/mnt/io");
  EXPECT_EQ(TrimTrailingSlashes("/"), "");
  EXPECT_EQ(TrimTrailingSlashes("a/./b"), "a/./b");
}

TEST(MountInfoTest, RealTableListsTheRootButNotATemporaryDirectory) {
  EXPECT_TRUE(IsMountPoint("/proc", false));
  EXPECT_FALSE(IsMountPoint(testing::TempDir() + "not-mounted", false));
}

TEST(MountInfoTest, UnreadableTableIsReportedOnlyWhenVerbose) {
  testing::internal::CaptureStdout();
  EXPECT_FALSE(IsMountPoint("/proc", false, "/nonexistent/mountinfo"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(IsMountPoint("/proc", true, "/nonexistent/mountinfo"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error reading mountinfo: /nonexistent/mountinfo: No such file or directory\n");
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
