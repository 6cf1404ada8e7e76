#include "app/mount_lifecycle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "app/program_state.h"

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
  ProgramState state;
  UnmountIfNeeded(state);
  EXPECT_EQ(state.UnmountStarted.load(), 0);
  state.MountPoint = "";
  UnmountIfNeeded(state);
  EXPECT_EQ(state.UnmountStarted.load(), 0);
}

TEST_F(UnmountOnceTest, SecondCallDoesNothingEvenAfterAFailedAttempt) {
  ProgramState state;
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
  EXPECT_EQ(state.UnmountStarted.load(), 1);
}

// Without our own mount on top there is no umount call and no line, verbose
// or not: not for a plain directory, a missing one, the empty path, or a
// real mount of someone else's at the path.
TEST_F(UnmountOnceTest, NothingOfOursMountedMakesNoAttempt) {
  const std::string paths[] = {dir_.string(), (dir_ / "absent").string(), "", "/proc"};
  for (const std::string& path : paths) {
    for (const bool verbose : {false, true}) {
      OwnMount own;
      own.Prepare(path, "proc");
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      Unmount(path, own, verbose);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << path;
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << path;
    }
  }
}

}  // namespace
}  // namespace rackfs
