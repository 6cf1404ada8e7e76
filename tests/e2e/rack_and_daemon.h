#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mounted_rack.h"

namespace rackfs::e2e {

// A test of the daemon mounted over a simulated rack, in a temporary
// directory of its own. Skipped where the programs cannot mount; the
// tear-down fails the test on a sanitizer report from either program and
// stops the daemon before the rack, whose bus files its mount sits on.
class RackAndDaemonTest : public testing::Test {
 protected:
  explicit RackAndDaemonTest(std::string dirPrefix) : dirPrefix_(std::move(dirPrefix)) {}

  void SetUp() override;
  void TearDown() override;

  // Starts the rack with these options and the daemon over it (with its
  // own options); false, with the failure reported, when either did not
  // come up.
  bool StartRackAndDaemon(const std::vector<std::string>& rackOptions,
                          const std::vector<std::string>& daemonOptions = {});

  std::string dir_;
  std::unique_ptr<SimulatedRack> rack_;
  std::unique_ptr<Daemon> daemon_;

 private:
  std::string dirPrefix_;
};

}  // namespace rackfs::e2e
