#include "fs/fuse_operations.h"

#include <dirent.h>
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
#include <vector>

#include "child_process.h"
#include "fuse/timespec.h"
#include "private_mounts.h"
#include "rack_fixture.h"

namespace rackfs {
namespace {

using testing::RackState;

TEST(BindOperationsTest, SetsTheHandlersAndRefusalsAndNothingElse) {
  fuse_lowlevel_ops operations{};
  BindOperations(operations);
  const bool handlers[] = {
      operations.init != nullptr,     operations.destroy != nullptr, operations.lookup != nullptr,
      operations.getattr != nullptr,  operations.setattr != nullptr, operations.readdir != nullptr,
      operations.readlink != nullptr, operations.open != nullptr,    operations.create != nullptr,
      operations.release != nullptr,  operations.read != nullptr,    operations.write != nullptr,
      operations.poll != nullptr,     operations.mknod != nullptr,
  };
  for (const bool set : handlers) EXPECT_TRUE(set);
  // Namespace changes are refused (EPERM) rather than left unimplemented.
  const bool refusals[] = {
      operations.mkdir != nullptr,  operations.mknod != nullptr,  operations.rmdir != nullptr,
      operations.unlink != nullptr, operations.rename != nullptr, operations.symlink != nullptr,
      operations.link != nullptr,
  };
  for (const bool set : refusals) EXPECT_TRUE(set);

  // Every other member stays null, so libfuse answers them itself (forget,
  // opendir, statfs and the others).
  fuse_lowlevel_ops others = operations;
  others.init = nullptr;
  others.destroy = nullptr;
  others.lookup = nullptr;
  others.getattr = nullptr;
  others.setattr = nullptr;
  others.readdir = nullptr;
  others.readlink = nullptr;
  others.readlink = nullptr;
  others.open = nullptr;
  others.create = nullptr;
  others.release = nullptr;
  others.read = nullptr;
  others.write = nullptr;
  others.poll = nullptr;
  others.mknod = nullptr;
  others.mkdir = nullptr;
  others.rmdir = nullptr;
  others.unlink = nullptr;
  others.rename = nullptr;
  others.symlink = nullptr;
  others.link = nullptr;
  const fuse_lowlevel_ops empty{};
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
    session_ = fuse_session_new(&args, &operations_, sizeof operations_, &served_);
    fuse_opt_free_args(&args);  // parsing may have copied the vector
    ASSERT_NE(session_, nullptr);
    ASSERT_EQ(fuse_session_mount(session_, mountPoint_.c_str()), 0);
    mounted_ = true;
    loop_ = std::thread([this] { fuse_session_loop(session_); });
  }

  void TearDown() override {
    // Unmounting first ends the loop (its next read of the device fails);
    // only then is the device closed, which the loop thread no longer uses.
    if (mounted_) {
      EXPECT_EQ(::umount2(mountPoint_.c_str(), 0), 0) << std::strerror(errno);
    }
    if (loop_.joinable()) loop_.join();
    served_.Queues.Close();
    if (mounted_) fuse_session_unmount(session_);
    if (session_ != nullptr) fuse_session_destroy(session_);
    if (!mountPoint_.empty()) ::rmdir(mountPoint_.c_str());
  }

  std::string PathOf(const char* node) const { return mountPoint_ + node; }

  RackState rig_{sim::RackBuilder().DigitalInput(0).DigitalOutput(0).Build()};
  ServedFilesystem served_{rig_.State()};
  fuse_lowlevel_ops operations_{};
  fuse_session* session_ = nullptr;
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

TEST_F(MountedTest, EverySpellingIsOneNodeWithOneInode) {
  struct stat canonical {};
  struct stat spelled {};
  ASSERT_EQ(::stat(PathOf("/digital-input/0/channel/3/state.txt").c_str(), &canonical), 0);
  ASSERT_EQ(::stat(PathOf("/digital-input/0000/channel/003/state.txt").c_str(), &spelled), 0);
  EXPECT_EQ(spelled.st_ino, canonical.st_ino);
  EXPECT_EQ(spelled.st_size, 2);

  // A listing names the same inodes, with the entries' types.
  DIR* directory = ::opendir(PathOf("/digital-input/0/channel/3").c_str());
  ASSERT_NE(directory, nullptr);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(directory)) {
    names.emplace_back(entry->d_name);
    if (names.back() == "state.txt") {
      EXPECT_EQ(entry->d_ino, canonical.st_ino);
      EXPECT_EQ(entry->d_type, DT_REG);
    }
  }
  ::closedir(directory);
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "state.txt", "state.bin"}));
}

}  // namespace
}  // namespace rackfs
