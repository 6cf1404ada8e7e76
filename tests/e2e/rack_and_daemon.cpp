/*
 * Brings up a simulated rack and then the daemon over it in a fresh temporary directory, and takes
 * them down in the reverse order, with a null pointer or an empty path marking whatever a skipped
 * or failed start left unmade.
 */
#include "rack_and_daemon.h"

#include <filesystem>

#include "emulation.h"

namespace rackfs::e2e {

void RackAndDaemonTest::SetUp() {
  RACKFS_SKIP_UNDER_EMULATION(testing_support::kStartsTargetPrograms);
  if (!CanMount()) GTEST_SKIP() << "needs root and /dev/fuse";
  dir_ = testing_support::MakeTempDir(dirPrefix_);
}

void RackAndDaemonTest::TearDown() {
  for (testing_support::ChildProcess* process :
       {daemon_ ? &daemon_->Process() : nullptr, rack_ ? &rack_->Process() : nullptr}) {
    // Standard error is read while both objects still exist, because the resets below destroy the
    // processes that hold it.
    if (process != nullptr) {
      EXPECT_EQ(process->Stderr().find("Sanitizer"), std::string::npos) << process->Stderr();
    }
  }
  daemon_.reset();
  rack_.reset();
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

bool RackAndDaemonTest::StartRackAndDaemon(const std::vector<std::string>& rackOptions,
                                           const std::vector<std::string>& daemonOptions) {
  rack_ = std::make_unique<SimulatedRack>(dir_, rackOptions);
  if (!rack_->Started()) {
    ADD_FAILURE() << "rackfs-sim did not start: " << rack_->Process().Stderr();
    return false;
  }
  daemon_ = std::make_unique<Daemon>(dir_, *rack_, "mnt", daemonOptions);
  if (!daemon_->WaitCreated()) {
    ADD_FAILURE() << "rackfs did not mount: " << daemon_->Process().Stdout()
                  << daemon_->Process().Stderr();
    return false;
  }
  return true;
}

}  // namespace rackfs::e2e
