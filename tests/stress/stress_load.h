#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace rackfs::stress {

// The rack the load expects: digital outputs 0 and 1, digital inputs 0 and
// 1, analog output 0, analog inputs 0 to 3.
struct LoadOptions {
  std::string mount;    // the daemon's mount point
  std::string control;  // the simulated rack's control file
  int threads = 16;     // at least 6: one of each role
  double seconds = 10;
  uint32_t seed = 1;
  // Faults are injected from outside while the load runs: answers of EIO
  // are expected then (and nothing else); a value written by a failed write
  // is unknown until its owner writes it again.
  bool tolerateEio = false;
  // Set from outside to end the load early; the end checks still run.
  const std::atomic<bool>* stopRequested = nullptr;
};

struct LoadResult {
  uint64_t operations = 0;
  uint64_t checkedValues = 0;   // reads compared with what they must show
  uint64_t injectedErrors = 0;  // EIO answers while tolerated
  uint64_t failures = 0;        // broken invariants and unexpected errors
  int keptChannels = 0;         // owned outputs checked on the module at the end
  int ownedChannels = 0;
  double seconds = 0;
};

// Sets the inputs' values through the control file, runs the load and
// checks the modules' registers at the end. Every failure is printed to
// standard error as it is found.
LoadResult RunLoad(const LoadOptions& options);

}  // namespace rackfs::stress
