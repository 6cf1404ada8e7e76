// The names of a channel table in the tree: /by-name, its links, readlink,
// and the handlers given a link.
#include "fs/channel_links.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "channels/channel_table.h"
#include "fs/attribute_handlers.h"
#include "fs/file_operations.h"
#include "fs/path_resolution.h"
#include "fs/rack_filesystem.h"
#include "path_handlers.h"
#include "sim/module_kind.h"

namespace rackfs {
namespace {

// Two filesystems over the same modules, one with a channel table and one without, show what the
// table alone adds to the tree. The table names a channel, a whole module, and, with 64 letters, a
// channel of digital input 7, which is never made available.
class ChannelLinksTest : public ::testing::Test {
 protected:
  ChannelLinksTest() {
    std::string error;
    EXPECT_TRUE(TryParseChannelTable("t",
                                     "pump digital-output/0/channel/3\n"
                                     "tank analog-input/0\n" +
                                         std::string(64, 'n') + " digital-input/7/channel/15\n",
                                     table_, error))
        << error;
    modules_.SetAvailable(ModuleKind::DigitalOutput, 0, true);
    modules_.SetAvailable(ModuleKind::AnalogInput, 0, true);
    named_.OwnerUid = 1234;
    named_.OwnerGid = 5678;
  }

  // Must stay above named_, which takes its address. The constructor's body parses into it only
  // after named_ is built, so the names have to be looked up through the pointer later on.
  ChannelTable table_;
  ModuleTables modules_;
  RackFilesystem named_{modules_, timespec{1700000000, 123400}, &table_};
  RackFilesystem plain_{modules_, timespec{1700000000, 123400}};
};

TEST_F(ChannelLinksTest, TheRootListsByNameLastAndOnlyWithATable) {
  // A directory per kind the simulated rack knows, in its order.
  std::vector<std::string> kinds{".", ".."};
  for (const sim::KindDescription& kind : sim::kKinds) kinds.emplace_back(kind.Word);
  EXPECT_EQ(List(plain_, "/"), kinds);
  std::vector<std::string> named = kinds;
  named.emplace_back("by-name");
  EXPECT_EQ(List(named_, "/"), named);
  // The names keep the order of the table; sorted, the one made of n's would come first.
  EXPECT_EQ(List(named_, "/by-name"),
            (std::vector<std::string>{".", "..", "pump", "tank", std::string(64, 'n')}));
  // A link has no entries of its own.
  EXPECT_EQ(List(named_, "/by-name/pump", -ENOENT), (std::vector<std::string>{".", ".."}));
  // Without a table the directory does not resolve at all, so even the dots are missing, while a
  // link still gives them.
  EXPECT_EQ(List(plain_, "/by-name", -ENOENT), std::vector<std::string>{});
}

TEST_F(ChannelLinksTest, ResolvesByNameAndItsLinksOnly) {
  struct Case {
    const char* Path;
    bool Named;  // with the table
    PathKind Kind;
  };
  // Extra slashes are ignored, but names must match in case, nothing resolves below a link, and
  // ".." is not followed upwards.
  const Case cases[] = {
      {"/by-name", true, PathKind::ByNameDirectory},
      {"//by-name//", true, PathKind::ByNameDirectory},
      {"/by-name/pump", true, PathKind::ChannelLink},
      {"/by-name/pump/", true, PathKind::ChannelLink},
      // The module did not answer: the name is there all the same.
      {"/by-name/nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", true,
       PathKind::ChannelLink},
      {"/by-name/pump/state.txt", true, PathKind::Unknown},
      {"/by-name/Pump", true, PathKind::Unknown},
      {"/by-name/..", true, PathKind::Unknown},
      {"/By-name", true, PathKind::Unknown},
      {"/by-name", false, PathKind::Unknown},
      {"/by-name/pump", false, PathKind::Unknown},
  };
  for (const Case& c : cases) {
    TreeNode node;
    // A null table stands for a filesystem without names.
    EXPECT_EQ(TryResolvePath(modules_, c.Named ? &table_ : nullptr, c.Path, node),
              c.Kind != PathKind::Unknown)
        << c.Path;
    // The node is checked after a failure too: its kind must then be Unknown and its link null, so
    // no caller finds a half-filled result.
    EXPECT_EQ(node.Kind, c.Kind) << c.Path;
    EXPECT_EQ(node.Link != nullptr, c.Kind == PathKind::ChannelLink) << c.Path;
  }
}

TEST_F(ChannelLinksTest, ALinkReportsItsTargetsLengthAndTheStartTime) {
  struct stat st;
  std::memset(&st, 0xAB, sizeof st);
  ASSERT_EQ(Getattr(named_, "/by-name/pump", &st), 0);
  struct stat expected {};
  expected.st_mode = S_IFLNK | 0777;
  expected.st_nlink = 1;
  expected.st_uid = 1234;
  expected.st_gid = 5678;
  // Three characters for "../", 14 for the kind, 2 for "/0", 8 for "/channel" and 2 for "/3" make
  // 29, without a terminating null. The block count stays 0, unlike that of a file.
  expected.st_size = 29;  // ../digital-output/0/channel/3
  expected.st_blksize = 4096;
  expected.st_atim = named_.StartTime;
  expected.st_mtim = named_.StartTime;
  expected.st_ctim = named_.StartTime;
  EXPECT_EQ(std::memcmp(&st, &expected, sizeof st), 0);
  ASSERT_EQ(Getattr(named_, "/by-name/tank", &st), 0);
  EXPECT_EQ(st.st_size, 17);  // ../analog-input/0
  ASSERT_EQ(Getattr(named_, "/by-name", &st), 0);
  EXPECT_EQ(st.st_mode, S_IFDIR | 0755u);
  // Links and their directory report the start time directly and add nothing to the time map.
  EXPECT_EQ(named_.Times.Size(), 0u);
}

TEST_F(ChannelLinksTest, ReadlinkGivesTheRelativeTargetCutToTheBuffer) {
  char buffer[64];
  ASSERT_EQ(Readlink(named_, "/by-name/pump", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "../digital-output/0/channel/3");
  const std::string longest = "/by-name/" + std::string(64, 'n');
  // The target can be read although its module is not available, because it comes from the table.
  ASSERT_EQ(Readlink(named_, longest.c_str(), buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "../digital-input/7/channel/15");
  // The size includes the terminating null, so 6 bytes hold five characters and 1 byte holds the
  // empty string. A cut target is still answered with 0, not with an error.
  ASSERT_EQ(Readlink(named_, "/by-name/pump", buffer, 6), 0);
  EXPECT_STREQ(buffer, "../di");
  ASSERT_EQ(Readlink(named_, "/by-name/pump", buffer, 1), 0);
  EXPECT_STREQ(buffer, "");

  struct Case {
    RackFilesystem* Fs;
    const char* Path;
    int Result;
  };
  // A path that does not resolve answers -ENOENT, null included; one that exists but is no link
  // answers -EINVAL.
  const Case cases[] = {
      {&named_, "/by-name/none", -ENOENT},
      {&plain_, "/by-name/pump", -ENOENT},
      {&named_, "/by-name", -EINVAL},
      {&named_, "/", -EINVAL},
      {&named_, "/digital-output/0/channel/3/state.txt", -EINVAL},
      {&named_, nullptr, -ENOENT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Readlink(*c.Fs, c.Path, buffer, sizeof buffer), c.Result)
        << (c.Path != nullptr ? c.Path : "null");
  }
}

TEST_F(ChannelLinksTest, FileRequestsOnTheLinkItselfAreRefused) {
  // The kernel follows a link before it opens, reads or writes; only a
  // request on the link (touch -h) reaches the handlers, and would change it.
  const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  EXPECT_EQ(Utimens(named_, "/by-name/pump", times), -EPERM);
  EXPECT_EQ(Truncate(named_, "/by-name/pump"), -EPERM);
  // No file info is passed, so the refusal has to come before anything is written to one.
  EXPECT_EQ(Open(named_, "/by-name/pump", nullptr), -EPERM);
  // The directory of the links is refused as a directory, with another error than the links in it.
  EXPECT_EQ(Utimens(named_, "/by-name", times), -EISDIR);
}

}  // namespace
}  // namespace rackfs
