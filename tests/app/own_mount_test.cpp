// Which mount is the daemon's own, read from mount tables of known shape.
#include "app/own_mount.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/mount_lifecycle.h"
#include "app/mount_table.h"
#include "child_process.h"
#include "common/unique_fd.h"
#include "emulation.h"
#include "private_mounts.h"

namespace rackfs {
namespace {

// 22 is the root; 40 a tmpfs at /srv/mnt; 50 our mount on it; 60 a second
// daemon stacked on ours; 70 an unrelated fuse mount elsewhere.
constexpr const char* kBase = "22 1 8:1 / / rw shared:1 - ext4 /dev/sda1 rw\n";
constexpr const char* kTmpfs = "40 22 0:40 / /srv/mnt rw shared:5 - tmpfs tmpfs rw\n";
constexpr const char* kOurs = "50 40 0:50 / /srv/mnt rw,nosuid - fuse.rackfs rackfs rw\n";
constexpr const char* kStacked = "60 50 0:60 / /srv/mnt rw - fuse.rackfs rackfs rw\n";
constexpr const char* kElsewhere = "70 22 0:70 / /srv/other rw - fuse.rackfs rackfs rw\n";

std::vector<MountEntry> Table(const std::string& text) {
  return ParseMountTable(text);
}

TEST(MountTableTest, ParsesFieldsAndDecodesEscapes) {
  const auto table = Table(
      "35 22 0:31 / /mnt/with\\040space\\134 rw shared:2 master:3 - fuse.my\\040fs src rw\n"
      "short line\n"
      "x 22 0:1 / /bad rw - tmpfs t rw\n"
      "36 22 0:32 / /no-separator rw tmpfs t rw\n"
      "37 22 0:33 / /tail\\04 rw - tmpfs t rw\n");
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].Id, 35u);
  EXPECT_EQ(table[0].ParentId, 22u);
  EXPECT_EQ(table[0].MountPoint, "/mnt/with space\\");
  EXPECT_EQ(table[0].Type, "fuse.my fs");
  EXPECT_TRUE(table[0].Shared);
  EXPECT_FALSE(table[1].Shared);
  // An escape cut short stays as it stands.
  EXPECT_EQ(table[1].MountPoint, "/tail\\04");
}

TEST(MountTableTest, TopMountIsTheOneNothingIsStackedOn) {
  const struct {
    const char* name;
    std::string table;
    std::optional<uint64_t> top;
  } cases[] = {
      {"nothing there", std::string(kBase) + kElsewhere, std::nullopt},
      {"one", std::string(kBase) + kTmpfs, 40},
      {"stacked", std::string(kBase) + kTmpfs + kOurs + kStacked, 60},
      {"stacked, listed out of order", std::string(kBase) + kStacked + kOurs + kTmpfs, 60},
  };
  for (const auto& c : cases) {
    const auto top = TopMountAt(Table(c.table), "/srv/mnt");
    EXPECT_EQ(top ? std::optional(top->Id) : std::nullopt, c.top) << c.name;
  }
}

TEST(OwnMountTest, FindsTheNewMountAndThenItsLineWherever) {
  const auto table = Table(std::string(kBase) + kTmpfs + kOurs + kStacked + kElsewhere);
  const auto mine = FindNewMount(table, "/srv/mnt", "fuse.rackfs", 40);
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(mine->Id, 50u);
  // A second daemon stacked on ours finds its own.
  EXPECT_EQ(FindNewMount(table, "/srv/mnt", "fuse.rackfs", 50)->Id, 60u);
  EXPECT_FALSE(FindNewMount(table, "/srv/mnt", "tmpfs", 40).has_value());
  EXPECT_FALSE(FindNewMount(table, "/srv/other", "fuse.rackfs", 40).has_value());
  // By identity: after a rename of a parent the line names the new path;
  // the same number on another device is another mount.
  const auto renamed = Table(std::string(kBase) + "40 22 0:40 / /srv/moved rw - tmpfs tmpfs rw\n" +
                             "50 40 0:50 / /srv/moved rw - fuse.rackfs rackfs rw\n");
  EXPECT_EQ(FindMount(renamed, MountIdentity{50, 0, 50, std::nullopt})->MountPoint, "/srv/moved");
  EXPECT_FALSE(FindMount(renamed, MountIdentity{50, 0, 51, std::nullopt}).has_value());
}

// Real mounts in this test's own mount namespace: a tmpfs beneath, and a
// tmpfs standing in for the daemon's mount, identified as libfuse's would be.
class OwnMountOnTmpfsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::CanMountPrivately())
      GTEST_SKIP() << "needs root and a private mount namespace";
    RACKFS_SKIP_UNDER_EMULATION(testing_support::kReadsMountIds);
    dir_ = std::filesystem::canonical(testing_support::MakeTempDir("rackfs-own"));
    path_ = dir_ + "/parent/mnt";
    std::filesystem::create_directories(path_);
    MountTmpfs(path_, "beneath");
    own_.Prepare(path_, "tmpfs");
    MountTmpfs(path_, "ours");
    own_.Identify();
  }
  void TearDown() override {
    if (dir_.empty()) return;
    for (const MountEntry& entry : ReadMountTable()) {
      if (entry.MountPoint.starts_with(dir_ + "/")) ::umount2(entry.MountPoint.c_str(), MNT_DETACH);
    }
    for (const MountEntry& entry : ReadMountTable()) {
      if (entry.MountPoint.starts_with(dir_ + "/")) ::umount2(entry.MountPoint.c_str(), MNT_DETACH);
    }
    std::filesystem::remove_all(dir_);
  }
  static void MountTmpfs(const std::string& path, const std::string& marker) {
    ASSERT_EQ(::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=16k"), 0) << std::strerror(errno);
    std::ofstream(path + "/marker") << marker;
  }
  static std::string Marker(const std::string& path) {
    std::ifstream in(path + "/marker");
    std::string text;
    std::getline(in, text);
    return text;
  }
  std::string Unmounted(const std::string& given, bool verbose = false) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Unmount(given, own_, verbose);
    return testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  }

  std::string dir_;
  std::string path_;
  OwnMount own_;
};

TEST_F(OwnMountOnTmpfsTest, RemovesExactlyOursAfterAParentIsRenamed) {
  std::filesystem::rename(dir_ + "/parent", dir_ + "/renamed");
  EXPECT_EQ(Unmounted("as given"), "Unmounted as given.\n");
  EXPECT_EQ(Marker(dir_ + "/renamed/mnt"), "beneath");
  // Once gone, nothing more is ours: the mount beneath stays.
  EXPECT_EQ(Unmounted("as given", true), "");
  EXPECT_EQ(Marker(dir_ + "/renamed/mnt"), "beneath");
}

TEST_F(OwnMountOnTmpfsTest, BusyMountIsDetached) {
  const UniqueFd open(::open((path_ + "/marker").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(open.Valid());
  EXPECT_EQ(Unmounted(path_), "Unmounted " + path_ + ".\n");
  EXPECT_EQ(Marker(path_), "beneath");
}

TEST_F(OwnMountOnTmpfsTest, NothingStackedOnOursOrBeneathIsTouched) {
  MountTmpfs(path_, "stacked");
  // Left under the other, with one line that says so.
  EXPECT_EQ(Unmounted(path_, true),
            "The mount at " + path_ + " stays under another mount; the next start clears it.\n");
  EXPECT_EQ(Marker(path_), "stacked");
  ASSERT_EQ(::umount2(path_.c_str(), 0), 0);
  // Ours removed from outside; whatever lies beneath stays.
  ASSERT_EQ(::umount2(path_.c_str(), 0), 0) << std::strerror(errno);
  EXPECT_EQ(Unmounted(path_, true), "");
  EXPECT_EQ(Marker(path_), "beneath");
}

TEST_F(OwnMountOnTmpfsTest, NothingIsKeptOpenThatWouldMakeOursBusy) {
  // A plain unmount from outside must not be refused because of the daemon.
  ASSERT_EQ(::umount2(path_.c_str(), 0), 0) << std::strerror(errno);
  EXPECT_EQ(Marker(path_), "beneath");
}

// The daemon identifies its mount while libfuse is still answering the
// kernel's first request: a FUSE mount whose device nobody reads answers no
// request, so one sent here would never return. The device closed ends any.
TEST(OwnMountOnFuseTest, IdentifyingAndUnmountingSendNoRequest) {
  if (!testing_support::CanMountPrivately())
    GTEST_SKIP() << "needs root, /dev/fuse and a private mount namespace";
  RACKFS_SKIP_UNDER_EMULATION(testing_support::kReadsMountIds);
  const std::string dir =
      std::filesystem::canonical(testing_support::MakeTempDir("rackfs-own-fuse"));
  UniqueFd device(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(device.Valid());
  const std::string options =
      "fd=" + std::to_string(device.Get()) + ",rootmode=40000,user_id=0,group_id=0";
  OwnMount own;
  own.Prepare(dir, "fuse.unanswered");
  ASSERT_EQ(::mount("unanswered", dir.c_str(), "fuse.unanswered", 0, options.c_str()), 0)
      << std::strerror(errno);
  std::atomic<bool> done{false};
  std::string out;
  std::thread identifyAndUnmount([&] {
    own.Identify();
    testing::internal::CaptureStdout();
    Unmount("given", own, true);
    out = testing::internal::GetCapturedStdout();
    done = true;
  });
  const bool returned =
      testing_support::WaitUntil([&] { return done.load(); }, std::chrono::seconds(10));
  if (!returned) device.Reset();  // ends the waiting request, and the test
  identifyAndUnmount.join();
  EXPECT_TRUE(returned) << "a request reached the mount";
  EXPECT_EQ(out, "Unmounted given.\n");
  ::umount2(dir.c_str(), MNT_DETACH);
  std::filesystem::remove_all(dir);
}

TEST(MountTableTest, AbsoluteMountPointResolvesLikeLibfuse) {
  const std::string dir = std::filesystem::canonical(testing_support::MakeTempDir("rackfs-abs"));
  std::filesystem::create_directories(dir + "/real/mnt");
  std::filesystem::create_directory_symlink(dir + "/real", dir + "/link");
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  const struct {
    std::string given;
    std::string absolute;
  } cases[] = {
      {"real/mnt", dir + "/real/mnt"},
      {"./real//mnt/", dir + "/real/mnt"},
      {"link/mnt", dir + "/real/mnt"},
      {dir + "/link/../real/mnt", dir + "/real/mnt"},
      // Not there (or dead): the parent resolved, the last name kept.
      {"link/absent", dir + "/real/absent"},
      {"absent/", dir + "/absent"},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(AbsoluteMountPoint(c.given), c.absolute) << c.given;
  std::filesystem::current_path(cwd);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace rackfs
