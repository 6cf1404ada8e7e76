/*
 * Starts the stress program as a child process against a mounted daemon and its simulated rack,
 * and polls the rack's control file to tell when the load has begun to drive the outputs.
 */
#include "stress_process.h"

#include <fstream>
#include <sstream>

namespace rackfs::e2e {

using namespace std::chrono_literals;

const std::vector<std::string>& StressRackOptions() {
  // Built once and kept for the whole run, so the returned reference stays valid; a caller that
  // needs more options extends a copy.
  static const std::vector<std::string> options = {
      "-e",
      "-m",
      "digital-output 0",
      "-m",
      "digital-output 1",
      "-m",
      "digital-input 0",
      "-m",
      "digital-input 1",
      "-m",
      "analog-output 0",
      "-m",
      "analog-input 0",
      "-m",
      "analog-input 1",
      "-m",
      "analog-input 2",
      "-m",
      "analog-input 3",
  };
  return options;
}

StressProcess::StressProcess(const std::string& dir, const SimulatedRack& rack, Daemon& daemon,
                             const std::vector<std::string>& options) {
  // The pid is read here once, so the daemon must already be running, and one restarted later
  // would not be the process named.
  std::vector<std::string> argv = {RACKFS_STRESS_BINARY,
                                   "--mount",
                                   daemon.MountPoint(),
                                   "--control",
                                   rack.ControlPath(),
                                   "--daemon-pid",
                                   std::to_string(daemon.Process().pid())};
  argv.insert(argv.end(), options.begin(), options.end());
  process_ = std::make_unique<testing_support::ChildProcess>(argv, dir);
}

bool StressProcess::WaitRunning(const SimulatedRack& rack) {
  // Both digital outputs start at 0; the load's owners set bits at once.
  return testing_support::WaitUntil(
      [&] {
        std::ifstream in(rack.ControlPath());
        std::stringstream text;
        text << in.rdbuf();
        const std::string status = text.str();
        // An empty or unreadable status also lacks the second string, so "latch=" must be present
        // first; then 0x0000 on output 1 keeps waiting and 0x0001 ends it.
        return status.find("latch=") != std::string::npos &&
               status.find("digital-output 1 bus=3 address=0x21 plugged latch=0x0000") ==
                   std::string::npos;
      },
      60s);
}

}  // namespace rackfs::e2e
