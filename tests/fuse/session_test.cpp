/*
 * Runs a session on a temporary mount point and checks how it ends: stopped from another thread,
 * stopped before it was mounted, or refused for lack of a mount point. Run blocks until the
 * session is over, so the first test puts it on a second thread and uses the hooks to learn how
 * far it has come. The operation table is empty, because only the life of the session is under
 * test.
 */
#include "fuse/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "child_process.h"
#include "fuse/argv.h"
#include "private_mounts.h"

namespace rackfs {
namespace {

using namespace std::chrono_literals;

// A session over an empty tree on a temporary mount point, run on a thread
// of this process. Needs root and /dev/fuse.
class FuseSessionTest : public ::testing::Test {
 protected:
  // A skipped test still goes through TearDown, so the mount point is created only after the check
  // and an empty path means there is nothing to remove.
  void SetUp() override {
    if (!testing_support::CanMountPrivately()) {
      GTEST_SKIP() << "mounting needs root, /dev/fuse and a private mount namespace";
    }
    mountPoint_ = testing_support::MakeTempDir("rackfs-session-test");
  }
  void TearDown() override {
    // rmdir takes only an empty directory that is not mounted on, so the session has to be
    // unmounted by now.
    if (!mountPoint_.empty()) ::rmdir(mountPoint_.c_str());
  }

  std::string mountPoint_;
};

TEST_F(FuseSessionTest, StopEndsTheLoopFromAnotherThreadWithTheStopStatus) {
  FuseSession session;
  // Atomic because the hooks set these flags during Run on the other thread while this one polls.
  std::atomic<bool> mountedSeen{false};
  std::atomic<bool> loopEnded{false};
  FuseSession::Hooks hooks;
  hooks.Mounted = [&] { mountedSeen = testing_support::IsMounted(mountPoint_); };
  hooks.LoopEnded = [&] { loopEnded = true; };
  const fuse_lowlevel_ops operations{};
  auto result = std::async(std::launch::async, [&] {
    Argv argv =
        Argv::FromStrings(std::vector<std::string>{"rackfs-session-test", "-f", mountPoint_});
    return session.Run(argv, operations, nullptr, hooks);
  });
  ASSERT_TRUE(testing_support::WaitUntil([&] { return mountedSeen.load(); }, 10s));
  // The loop serves: an empty table answers that it has no getattr.
  struct stat st {};
  EXPECT_EQ(::stat(mountPoint_.c_str(), &st), -1);
  EXPECT_EQ(errno, ENOSYS);

  session.Stop();
  session.Stop();  // once is enough; again changes nothing
  // The wait is bounded so that a Stop that fails to wake the loop is reported here, before get
  // could block on it.
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), 8);
  EXPECT_TRUE(loopEnded);
  EXPECT_FALSE(testing_support::IsMounted(mountPoint_));
}

// Run is called on this thread and nobody stops it later, so it returns only if the earlier Stop
// was remembered. The mount must still have taken place and been undone.
TEST_F(FuseSessionTest, AStopBeforeTheMountEndsTheSessionOnceMounted) {
  FuseSession session;
  session.Stop();
  bool mounted = false;
  FuseSession::Hooks hooks;
  hooks.Mounted = [&] { mounted = true; };
  const fuse_lowlevel_ops operations{};
  Argv argv = Argv::FromStrings(std::vector<std::string>{"rackfs-session-test", "-f", mountPoint_});
  EXPECT_EQ(session.Run(argv, operations, nullptr, hooks), 8);
  EXPECT_TRUE(mounted);
  EXPECT_FALSE(testing_support::IsMounted(mountPoint_));
}

TEST_F(FuseSessionTest, ArgumentsWithoutAMountPointAreRefusedAsLibfuseRefusesThem) {
  FuseSession session;
  const fuse_lowlevel_ops operations{};
  Argv argv = Argv::FromStrings(std::vector<std::string>{"rackfs-session-test", "-f"});
  EXPECT_EQ(session.Run(argv, operations, nullptr, {}), 2);
}

}  // namespace
}  // namespace rackfs
