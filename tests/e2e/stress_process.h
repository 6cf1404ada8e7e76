#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "mounted_rack.h"

namespace rackfs::e2e {

// The rack rackfs-stress expects: digital outputs 0 and 1, digital inputs 0
// and 1, analog output 0, analog inputs 0 to 3.
const std::vector<std::string>& StressRackOptions();

// rackfs-stress running against a daemon for the life of the object (killed
// by the destructor if it is still running).
class StressProcess {
 public:
  StressProcess(const std::string& dir, const SimulatedRack& rack, Daemon& daemon,
                const std::vector<std::string>& options);

  // Waits until the load has changed what a module holds, so that it is
  // known to be running; bounded.
  bool WaitRunning(const SimulatedRack& rack);
  testing_support::ChildProcess& Process() { return *process_; }

 private:
  std::unique_ptr<testing_support::ChildProcess> process_;
};

}  // namespace rackfs::e2e
