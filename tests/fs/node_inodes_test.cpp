#include "fs/node_inodes.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "channels/channel_table.h"
#include "fs/attribute_handlers.h"
#include "path_handlers.h"
#include "rack_fixture.h"

namespace rackfs {
namespace {

using testing::RackState;

// Every path of the tree, found by listing from the root.
void ForEachPath(RackFilesystem& fs, const std::string& path,
                 const std::function<void(const std::string&)>& visit) {
  visit(path);
  struct Names {
    std::set<std::string> items;
    static int Add(void* buffer, const char* name, const struct stat*, off_t, fuse_fill_dir_flags) {
      static_cast<Names*>(buffer)->items.insert(name);
      return 0;
    }
  } names;
  if (Readdir(fs, path.c_str(), &names, Names::Add) != 0) return;
  for (const std::string& name : names.items) {
    if (name == "." || name == "..") continue;
    ForEachPath(fs, (path == "/" ? "" : path) + "/" + name, visit);
  }
}

TEST(NodeInodesTest, EveryNodeHasItsOwnInodeAndItsShortestPath) {
  RackState rig{sim::RackBuilder()
                    .DigitalOutput(0)
                    .DigitalInput(7)
                    .AnalogOutput(3)
                    .AnalogInput(0)
                    .AnalogInput(5)
                    .Build()};
  const ModuleTables& modules = rig.State().Modules;
  std::set<uint64_t> inodes;
  size_t nodes = 0;
  ForEachPath(rig.State(), "/", [&](const std::string& path) {
    TreeNode node;
    ASSERT_TRUE(TryResolvePath(modules, path, node)) << path;
    EXPECT_EQ(CanonicalPath(node), path);
    const uint64_t inode = InodeOf(node);
    EXPECT_TRUE(inodes.insert(inode).second) << path;
    TreeNode back;
    ASSERT_TRUE(TryNodeOfInode(rig.State(), inode, back)) << path;
    EXPECT_EQ(CanonicalPath(back), path);
    ++nodes;
  });
  EXPECT_EQ(InodeOf(TreeNode{PathKind::Root}), 1u);
  EXPECT_GT(nodes, 150u);

  // Spellings with leading zeros are the same node.
  TreeNode spelled;
  ASSERT_TRUE(TryResolvePath(modules, "//analog-input/0005/channel/003//raw.bin", spelled));
  EXPECT_EQ(CanonicalPath(spelled), "/analog-input/5/channel/3/raw.bin");

  // Numbers that name nothing here: an absent module, a channel or file the
  // kind lacks, and numbers past the table.
  size_t refused = 0;
  for (uint64_t inode = 0; inode < 200'000; ++inode) {
    TreeNode node;
    if (!TryNodeOfInode(rig.State(), inode, node)) {
      ++refused;
      continue;
    }
    EXPECT_TRUE(inodes.count(inode)) << inode;
  }
  EXPECT_EQ(refused, 200'000 - nodes);
}

TEST(NodeInodesTest, NamesAndTheirDirectoryHaveInodesOfTheirOwn) {
  ChannelTable table;
  std::string error;
  ASSERT_TRUE(TryParseChannelTable("t", "pump digital-output/0/channel/3\ntank analog-input/0\n",
                                   table, error))
      << error;
  ModuleTables modules;
  modules.AvailableOf(ModuleKind::DigitalOutput)[0] = true;
  const RackFilesystem named(modules, timespec{}, &table);
  const RackFilesystem plain(modules, timespec{});
  std::set<uint64_t> inodes;
  for (const char* path :
       {"/", "/by-name", "/by-name/pump", "/by-name/tank", "/digital-output/0"}) {
    TreeNode node;
    ASSERT_TRUE(TryResolvePath(modules, &table, path, node)) << path;
    const uint64_t inode = InodeOf(node, &table);
    EXPECT_TRUE(inodes.insert(inode).second) << path;
    TreeNode back;
    ASSERT_TRUE(TryNodeOfInode(named, inode, back)) << path;
    EXPECT_EQ(CanonicalPath(back), path);
    // Without the table there are no names.
    if (std::string(path).rfind("/by-name", 0) == 0) {
      EXPECT_FALSE(TryNodeOfInode(plain, inode, back)) << path;
    }
  }
}

}  // namespace
}  // namespace rackfs
