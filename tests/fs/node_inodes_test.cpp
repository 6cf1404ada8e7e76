/*
 * Checks that the nodes, paths and inode numbers of the tree stand for one another. A walk lists
 * the directories from the root, and each path it finds is resolved to its node, then either taken
 * to its inode and back or looked up by name from its parent. A sweep of numbers and a table of
 * bad names check what must be refused. The channel table adds names and the watchdog a file, so
 * some checks repeat on a filesystem that lacks them.
 */
#include "fs/node_inodes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>

#include "channels/channel_table.h"
#include "fs/attribute_handlers.h"
#include "fs/file_node.h"
#include "fs/output_watchdog.h"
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
      // Zero tells the lister that there is room for more; any other value would end the listing
      // early.
      return 0;
    }
  } names;
  // A file cannot be listed, which ends the recursion there. A directory that failed to list would
  // end it as quietly, so the callers also demand a minimum count.
  if (Readdir(fs, path.c_str(), &names, Names::Add) != 0) return;
  for (const std::string& name : names.items) {
    // Following these would hand the visitor paths such as "/.", which resolve to nothing.
    if (name == "." || name == "..") continue;
    // The root gives an empty prefix: "//digital-output" would resolve, but would not equal its
    // canonical path.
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
    // A failed ASSERT leaves only this callback; the walk goes on with the next path.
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
  // With the count below, this shows that the accepted numbers are exactly the walk's inodes: each
  // accepted one is in the set, and as many are accepted as there are nodes. An inode of 200000 or
  // more would upset the count.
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

bool SameNode(const TreeNode& a, const TreeNode& b) {
  // A field of TreeNode left out here could differ without a test noticing.
  return a.Kind == b.Kind && a.KindOfModule == b.KindOfModule && a.Module == b.Module &&
         a.Channel == b.Channel && a.AnalogKind == b.AnalogKind && a.Link == b.Link;
}

// A lookup of a name in a directory node (what the kernel asks) finds the
// node of the path, "." the directory itself and ".." its parent; names that
// are no node here, or are more than one name, find nothing.
TEST(NodeInodesTest, LookupsByNameFindTheNodesOfThePaths) {
  ChannelTable table;
  std::string error;
  ASSERT_TRUE(TryParseChannelTable("t", "pump digital-output/0/channel/3\n", table, error))
      << error;
  RackState rig{
      sim::RackBuilder().DigitalOutput(0).DigitalInput(6).AnalogOutput(3).AnalogInput(0).Build()};
  ModuleTables& modules = rig.State().Modules;
  RackFilesystem named(modules, timespec{}, &table);
  OutputWatchdog watchdog(modules, SafeState{}, std::chrono::seconds(5), "5");
  // The watchdog file hangs on this pointer; the last check looks for it where the pointer is not
  // set.
  named.Watchdog = &watchdog;
  size_t visited = 0;
  ForEachPath(named, "/", [&](const std::string& path) {
    TreeNode node;
    ASSERT_TRUE(TryResolveNode(named, path.c_str(), node)) << path;
    TreeNode same;
    ASSERT_TRUE(TryChildNode(named, node, ".", same)) << path;
    EXPECT_TRUE(SameNode(same, node)) << path;
    // The root has no parent path to split off, so it is neither checked further nor counted.
    if (path == "/") return;
    const size_t slash = path.find_last_of('/');
    // "/digital-output/0" splits at 15 into "/digital-output" and "0"; "/digital-output" splits at
    // 0, where the parent is "/" and not an empty path.
    const std::string parentPath = slash == 0 ? "/" : path.substr(0, slash);
    TreeNode parent;
    ASSERT_TRUE(TryResolveNode(named, parentPath.c_str(), parent)) << path;
    TreeNode child;
    ASSERT_TRUE(TryChildNode(named, parent, path.substr(slash + 1), child)) << path;
    EXPECT_TRUE(SameNode(child, node)) << path;
    EXPECT_TRUE(SameNode(ParentOf(node), parent)) << path;
    TreeNode up;
    ASSERT_TRUE(TryChildNode(named, node, "..", up)) << path;
    EXPECT_TRUE(SameNode(up, parent)) << path;
    ++visited;
  });
  EXPECT_GT(visited, 100u);

  struct Refused {
    const char* Directory;
    const char* Name;
  };
  // "digital-output/0" is a good path but two names. Module 1 is absent from this rack and 8 is
  // past the last number. Channels end at 15, a file has no children, and neither does a name,
  // although the channel it stands for has a state.txt.
  for (const Refused& c : std::initializer_list<Refused>{
           {"/", ""},
           {"/", "digital-output/0"},
           {"/", "digital-outputs"},
           {"/digital-output", "1"},
           {"/digital-output", "8"},
           {"/digital-output", "-0"},
           {"/digital-output/0", "volts.txt"},
           {"/digital-output/0/channel", "16"},
           {"/digital-output/0/state.txt", "x"},
           {"/by-name", "tank"},
           {"/by-name/pump", "state.txt"},
       }) {
    TreeNode directory;
    ASSERT_TRUE(TryResolveNode(named, c.Directory, directory)) << c.Directory;
    TreeNode child;
    const bool found = TryChildNode(named, directory, c.Name, child);
    EXPECT_FALSE(found) << c.Directory << " " << c.Name;
    EXPECT_EQ(child.Kind, PathKind::Unknown) << c.Directory << " " << c.Name;
  }
  // Without the watchdog there is no watchdog file.
  RackFilesystem plain(modules, timespec{});
  TreeNode child;
  EXPECT_FALSE(TryChildNode(plain, TreeNode{PathKind::Root}, "watchdog", child));
}

TEST(NodeInodesTest, NamesAndTheirDirectoryHaveInodesOfTheirOwn) {
  ChannelTable table;
  std::string error;
  ASSERT_TRUE(TryParseChannelTable("t", "pump digital-output/0/channel/3\ntank analog-input/0\n",
                                   table, error))
      << error;
  ModuleTables modules;
  // Only digital output 0 is present. The name tank points to an absent module and must still
  // resolve and have an inode.
  modules.SetAvailable(ModuleKind::DigitalOutput, 0, true);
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
      // Both filesystems share the module tables, so the channel table alone makes the difference.
      EXPECT_FALSE(TryNodeOfInode(plain, inode, back)) << path;
    }
  }
}

}  // namespace
}  // namespace rackfs
