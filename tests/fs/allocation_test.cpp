// The common requests allocate nothing once the filesystem is up: finding
// the node of an inode, its attributes, and a read of a digital state file
// through its open file. Counted on the thread that asks for it
// (allocation_count.h); the simulated rack, in process, keeps no transcript
// here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "allocation_count.h"
#include "fs/attribute_handlers.h"
#include "fs/file_node.h"
#include "fs/file_operations.h"
#include "fs/node_inodes.h"
#include "rack_fixture.h"

namespace rackfs {
namespace {

using testing_support::AllocationsOf;

TEST(FsAllocationTest, TheCommonRequestsAllocateNothing) {
  testing::RackState rig(
      sim::RackBuilder().DigitalOutput(0).DigitalInput(1).AnalogOutput(0).Build());
  rig.Rack().KeepTranscript(false);
  RackFilesystem& fs = rig.State();
  for (const char* path : {"/digital-output/0/state.txt", "/digital-output/0/channel/7/state.bin",
                           "/digital-input/1/state.bin", "/analog-output/0/channel/1/volts.txt"}) {
    TreeNode node;
    ASSERT_TRUE(TryResolveNode(fs, path, node)) << path;
    const uint64_t inode = InodeOf(node, fs.Channels);
    fuse_file_info fi{};
    ASSERT_EQ(Open(fs, node, &fi), 0) << path;
    char buffer[64];
    // The first attributes of a file and the first read of an open file
    // make what is kept from then on (its time, its sample).
    struct stat first {};
    ASSERT_EQ(Getattr(fs, node, &first), 0) << path;
    ASSERT_GT(Read(fs, node, buffer, sizeof buffer, 0, &fi), 0) << path;
    EXPECT_EQ(AllocationsOf([&] {
                TreeNode found;
                TryNodeOfInode(fs, inode, found);
                struct stat st {};
                Getattr(fs, found, &st);
                const int n = Read(fs, found, buffer, sizeof buffer, 0, &fi);
                Read(fs, found, buffer, sizeof buffer, n, &fi);
              }),
              0)
        << path;
    Release(fs, &fi);
  }
}

}  // namespace
}  // namespace rackfs
