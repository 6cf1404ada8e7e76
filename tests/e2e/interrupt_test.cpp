// Callers that give up while their requests wait for a slowed module: the
// daemon answers them at once (FUSE's interrupt) and their requests never
// reach the bus, through the real mount over the simulated rack.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "common/whole_file.h"
#include "mounted_rack.h"
#include "rack_and_daemon.h"

namespace rackfs::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// 64 threads, each blocked in one read of the file; "ready" once all are
// started. Then the process waits to be killed.
constexpr const char* kReaders = R"(
import os, sys, threading, time
path = sys.argv[1]
fds = [os.open(path, os.O_RDONLY) for _ in range(64)]
for fd in fds:
    threading.Thread(target=os.pread, args=(fd, 64, 0), daemon=True).start()
print("ready", flush=True)
time.sleep(600)
)";

class InterruptTest : public RackAndDaemonTest {
 protected:
  InterruptTest() : RackAndDaemonTest("rackfs-interrupt") {}

  // The reads of digital input 0 on the wire so far.
  size_t ModuleReads() const {
    std::string wire;
    int error = 0;
    if (!TryReadWholeFile(transcript_.c_str(), wire, error)) return 0;
    size_t count = 0;
    for (size_t at = wire.find("bus=2 R20["); at != std::string::npos;
         at = wire.find("bus=2 R20[", at + 1)) {
      ++count;
    }
    return count;
  }

  std::string transcript_;
};

TEST_F(InterruptTest, AKilledProcessLeavesItsQueuedReadsAtOnce) {
  transcript_ = dir_ + "/transcript";
  if (!StartRackAndDaemon({"-m", "digital-input 0", "-t", transcript_})) return;
  ASSERT_EQ(rack_->Control("slow 2 0x20 200"), 0);
  const std::string file = daemon_->Path("digital-input/0/state.txt");
  testing_support::ChildProcess readers({"/usr/bin/env", "python3", "-c", kReaders, file}, dir_);
  ASSERT_TRUE(WaitForText([&] { return readers.Stdout(); }, "ready\n", 20s)) << readers.Stderr();
  // Every reader waits for its answer: one read is on the bus, the others
  // wait behind it in the module's queue.
  const auto waiting = [&] {
    const std::string states = readers.ThreadStates();
    size_t count = 0;
    for (size_t at = states.find("wchan request_wait_answer"); at != std::string::npos;
         at = states.find("wchan request_wait_answer", at + 1)) {
      ++count;
    }
    return count;
  };
  ASSERT_TRUE(testing_support::WaitUntil([&] { return waiting() == 64; }, 10s))
      << readers.ThreadStates();
  ASSERT_TRUE(testing_support::WaitUntil([&] { return ModuleReads() >= 1; }, 10s));
  const size_t before = ModuleReads();

  const Clock::time_point killed = Clock::now();
  readers.Signal(SIGKILL);
  ASSERT_TRUE(readers.Wait(30s));
  const auto reaped = Clock::now() - killed;
  // One transfer (200 ms) and a margin; 63 more would be 12.6 s.
  EXPECT_LT(reaped, 2s) << std::chrono::duration<double>(reaped).count() << " s";

  // A read now queues behind whatever is left: none of the abandoned reads
  // came before it, only the one or two on the bus at the kill.
  const auto fresh = Shell("cat " + file, dir_, 30s);
  EXPECT_EQ(fresh.exitStatus, 0) << fresh.err;
  EXPECT_LE(ModuleReads() - before, 3u) << "reads on the wire since the kill";
  ASSERT_EQ(rack_->Control("slow 2 0x20 0"), 0);
}

}  // namespace
}  // namespace rackfs::e2e
