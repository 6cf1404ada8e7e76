// The common requests allocate nothing once the filesystem is up: finding
// the node of an inode, its attributes, and a read of a digital state file
// through its open file. Counted with a replaced global allocator that
// counts on the thread that asks for it (the simulated rack, in process,
// keeps no transcript here).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <new>

#include "fs/attribute_handlers.h"
#include "fs/file_node.h"
#include "fs/file_operations.h"
#include "fs/node_inodes.h"
#include "rack_fixture.h"

namespace {

thread_local bool t_counting = false;
thread_local int t_allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (t_counting) ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The nothrow form too (the standard library's temporary buffers use it):
// its default comes from the sanitizer's allocator, which must not meet the
// free below.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (t_counting) ++t_allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace rackfs {
namespace {

int AllocationsOf(const std::function<void()>& operation) {
  t_allocations = 0;
  t_counting = true;
  operation();
  t_counting = false;
  return t_allocations;
}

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
