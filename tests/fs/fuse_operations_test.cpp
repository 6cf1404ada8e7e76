#include "fs/fuse_operations.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "child_process.h"
#include "fuse/timespec.h"
#include "private_mounts.h"
#include "rack_fixture.h"

namespace rackfs {
namespace {

using testing::RackState;

TEST(BindOperationsTest, SetsTheHandlersAndRefusalsAndNothingElse) {
  fuse_operations operations{};
  BindOperations(operations);
  EXPECT_NE(operations.getattr, nullptr);
  EXPECT_NE(operations.readdir, nullptr);
  EXPECT_NE(operations.readlink, nullptr);
  EXPECT_NE(operations.open, nullptr);
  EXPECT_NE(operations.read, nullptr);
  EXPECT_NE(operations.write, nullptr);
  EXPECT_NE(operations.create, nullptr);
  EXPECT_NE(operations.truncate, nullptr);
  EXPECT_NE(operations.utimens, nullptr);
  EXPECT_NE(operations.release, nullptr);
  EXPECT_NE(operations.destroy, nullptr);
  EXPECT_NE(operations.poll, nullptr);
  // Namespace changes are refused (EPERM) rather than left unimplemented.
  const bool refusals[] = {
      operations.mkdir != nullptr,  operations.mknod != nullptr,  operations.rmdir != nullptr,
      operations.unlink != nullptr, operations.rename != nullptr, operations.symlink != nullptr,
      operations.link != nullptr,   operations.chmod != nullptr,  operations.chown != nullptr,
  };
  for (const bool set : refusals) EXPECT_TRUE(set);

  // Every other member stays null: in particular no init callback, so
  // libfuse keeps its own inode handling.
  fuse_operations others = operations;
  others.getattr = nullptr;
  others.readdir = nullptr;
  others.readlink = nullptr;
  others.open = nullptr;
  others.read = nullptr;
  others.write = nullptr;
  others.create = nullptr;
  others.truncate = nullptr;
  others.utimens = nullptr;
  others.release = nullptr;
  others.destroy = nullptr;
  others.poll = nullptr;
  others.mkdir = nullptr;
  others.mknod = nullptr;
  others.rmdir = nullptr;
  others.unlink = nullptr;
  others.rename = nullptr;
  others.symlink = nullptr;
  others.link = nullptr;
  others.chmod = nullptr;
  others.chown = nullptr;
  const fuse_operations empty{};
  EXPECT_EQ(std::memcmp(&others, &empty, sizeof empty), 0);
}

// The handlers bound into a real libfuse session on a temporary mount point,
// served on a thread of this process. Needs root and /dev/fuse.
class MountedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::CanMountPrivately()) {
      GTEST_SKIP() << "mounting needs root, /dev/fuse and a private mount namespace";
    }
    mountPoint_ = testing_support::MakeTempDir("rackfs-fs-test");

    BindOperations(operations_);
    char programName[] = "rackfs-fs-test";
    char* argv[] = {programName, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    fuse_ = fuse_new(&args, &operations_, sizeof operations_, &rig_.State());
    fuse_opt_free_args(&args);  // parsing may have copied the vector
    ASSERT_NE(fuse_, nullptr);
    ASSERT_EQ(fuse_mount(fuse_, mountPoint_.c_str()), 0);
    mounted_ = true;
    loop_ = std::thread([this] { fuse_loop(fuse_); });
  }

  void TearDown() override {
    // Unmounting first ends the loop (its next read of the device fails);
    // only then is the device closed, which the loop thread no longer uses.
    if (mounted_) {
      EXPECT_EQ(::umount2(mountPoint_.c_str(), 0), 0) << std::strerror(errno);
    }
    if (loop_.joinable()) loop_.join();
    if (mounted_) fuse_unmount(fuse_);
    if (fuse_ != nullptr) fuse_destroy(fuse_);
    if (!mountPoint_.empty()) ::rmdir(mountPoint_.c_str());
  }

  std::string PathOf(const char* node) const { return mountPoint_ + node; }

  RackState rig_{sim::RackBuilder().DigitalInput(0).DigitalOutput(0).Build()};
  fuse_operations operations_{};
  fuse* fuse_ = nullptr;
  bool mounted_ = false;
  std::thread loop_;
  std::string mountPoint_;
};

std::string ReadFrom(int fd, off_t offset) {
  char buffer[64];
  const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
  return n < 0 ? "error " + std::to_string(errno) : std::string(buffer, static_cast<size_t>(n));
}

TEST_F(MountedTest, AFileHeldOpenGivesAFreshSampleOnEveryRead) {
  const int fd = ::open(PathOf("/digital-input/0/state.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  rig_.Rack().SetDigitalInputLevels(0, 0xFFFE);
  EXPECT_EQ(ReadFrom(fd, 0), "0000000000000001\n");
  rig_.Rack().SetDigitalInputLevels(0, 0x7FFF);
  EXPECT_EQ(ReadFrom(fd, 0), "1000000000000000\n");
  ::close(fd);
}

TEST_F(MountedTest, ShellRedirectionAndTouchWork) {
  const std::string path = PathOf("/digital-output/0/channel/4/state.txt");
  // A shell's "> file" is an open for writing with truncation.
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(::write(fd, "1\n", 2), 2);
  ::close(fd);
  EXPECT_EQ(rig_.Rack().DigitalOutputLatch(0), 0x0010);

  // touch: both times "now".
  const timespec before = Timespec::FromUtcNow();
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0) << std::strerror(errno);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_GE(st.st_mtim.tv_sec, before.tv_sec);
  EXPECT_LT(st.st_mtim.tv_nsec, 1'000'000'000);
  EXPECT_LE(st.st_mtim.tv_sec, Timespec::FromUtcNow().tv_sec);

  // Input files refuse writing at open time.
  EXPECT_EQ(::open(PathOf("/digital-input/0/state.txt").c_str(), O_WRONLY), -1);
  EXPECT_EQ(errno, EACCES);
}

}  // namespace
}  // namespace rackfs
