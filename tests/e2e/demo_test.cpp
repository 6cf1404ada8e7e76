// scripts/demo run to its end with the binaries of this build (no set-up,
// no build) and without a terminal, as CI runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "emulation.h"
#include "mounted_rack.h"

namespace rackfs::e2e {
namespace {

TEST(Demo, ShowsTheTreeAndASampleThenRemovesBothMounts) {
  RACKFS_SKIP_UNDER_EMULATION(testing_support::kStartsTargetPrograms);
  if (!CanMount()) GTEST_SKIP() << "needs root and /dev/fuse";
  const std::string dir = testing_support::MakeTempDir("rackfs-demo-test");
  const std::string mount = dir + "/mnt";
  // Standard input comes from /dev/null so the script finds no terminal there, and the 60 s limit
  // bounds a demo that hangs.
  const auto result = Shell(std::string("RACKFS_DEMO_RACKFS=") + RACKFS_BINARY +
                                " RACKFS_DEMO_SIM=" + RACKFS_SIM_BINARY + " " + RACKFS_SOURCE_DIR +
                                "/scripts/demo --once " + mount + " </dev/null",
                            dir, std::chrono::seconds(60));
  // Comes before the checks because the ASSERT below can return early, and because remove_all at
  // the end must not descend into a live mount.
  testing_support::ForceUnmount(mount);

  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  // Each part is searched for on its own, so their order in the output is not checked. State words
  // put channel 0 rightmost: 0000000000001000 is channel 3 on, 0000000000001111 channels 0 to 3.
  for (const std::string& part : std::vector<std::string>{
           "Found analog input module at address 1.\n",
           "Created filesystem at " + mount + ".\n",
           "digital-output/1/state.txt\n",
           "analog-input/0/channel\n",
           "$ cat digital-output/0/state.txt\n0000000000001000\n",
           "$ cat analog-output/0/channel/0/raw.txt\n1024\n",
           "$ cat analog-input/0/channel/0/volts.txt\n3.3001\n",
           "$ cat digital-input/0/state.txt\n0000000000001111\n",
           "== Stopped; " + mount + " and the simulated rack are unmounted.\n",
       }) {
    EXPECT_NE(result.out.find(part), std::string::npos) << part << "\n--\n" << result.out;
  }
  EXPECT_FALSE(testing_support::IsMounted(mount));
  std::smatch bus;
  // Fatal, since the checks below need the captured path. The match holds iterators into
  // result.out, which must stay alive and unchanged.
  ASSERT_TRUE(std::regex_search(result.out, bus, std::regex("simulated rack at (\\S+)\n")));
  EXPECT_FALSE(testing_support::IsMounted(bus[1]));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(bus[1].str()).parent_path()))
      << "the demo's working directory is removed";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace rackfs::e2e
