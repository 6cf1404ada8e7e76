// Which mount is the daemon's own, read from mount tables of known shape.
#include "app/own_mount.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/mount_table.h"
#include "child_process.h"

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

TEST(OwnMountTest, OnlyOurMountOnTopMayBeUnmounted) {
  const struct {
    const char* name;
    std::string identifiedIn;  // the table when libfuse started the filesystem; empty: never
    std::string now;
    bool sessionEnded;
    bool onTop;
  } cases[] = {
      {"ours on top", std::string(kBase) + kTmpfs + kOurs, std::string(kBase) + kTmpfs + kOurs,
       false, true},
      {"found late, before the session ends", "", std::string(kBase) + kTmpfs + kOurs, false, true},
      {"never identified and the session is over", "", std::string(kBase) + kTmpfs + kOurs, true,
       false},
      {"gone, the tmpfs beneath left", std::string(kBase) + kTmpfs + kOurs,
       std::string(kBase) + kTmpfs, true, false},
      {"a second daemon stacked on ours", std::string(kBase) + kTmpfs + kOurs,
       std::string(kBase) + kTmpfs + kOurs + kStacked, false, false},
      {"ours gone and its number reused by another mount", std::string(kBase) + kTmpfs + kOurs,
       std::string(kBase) + kTmpfs + "50 40 0:51 / /srv/mnt rw - tmpfs tmpfs rw\n", true, false},
      {"another daemon of ours at another path", "", std::string(kBase) + kTmpfs + kElsewhere,
       false, false},
  };
  for (const auto& c : cases) {
    OwnMount own;
    own.PrepareWith("/srv/mnt", "fuse.rackfs", 40);
    if (!c.identifiedIn.empty()) own.IdentifyIn(Table(c.identifiedIn));
    if (c.sessionEnded) own.EndSession();
    EXPECT_EQ(own.IsOnTopIn(Table(c.now)), c.onTop) << c.name;
  }
}

TEST(OwnMountTest, SecondDaemonStackedOnOursIdentifiesItsOwn) {
  OwnMount second;
  second.PrepareWith("/srv/mnt", "fuse.rackfs", 50);
  second.IdentifyIn(Table(std::string(kBase) + kTmpfs + kOurs + kStacked));
  EXPECT_TRUE(second.IsOnTopIn(Table(std::string(kBase) + kTmpfs + kOurs + kStacked)));
  // With nothing known of what was beneath, nothing is ever ours.
  OwnMount unknown;
  unknown.PrepareWith("/srv/mnt", "fuse.rackfs", std::nullopt);
  EXPECT_FALSE(unknown.IsOnTopIn(Table(std::string(kBase) + kTmpfs + kOurs)));
}

TEST(OwnMountTest, PrepareRecordsWhatIsAtThePathNow) {
  const std::string dir = testing_support::MakeTempDir("rackfs-own-mount");
  // The directory lies in some mount; its ID is what our mount would sit on.
  ASSERT_TRUE(MountIdAt(dir).has_value());
  EXPECT_EQ(MountIdAt(dir), MountIdAt(std::filesystem::path(dir).parent_path().string()));
  EXPECT_FALSE(MountIdAt(dir + "/absent").has_value());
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
