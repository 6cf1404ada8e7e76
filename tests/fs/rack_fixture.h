#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fs/rack_filesystem.h"
#include "fuse/timespec.h"
#include "modules/analog_output_module.h"
#include "modules/digital_output_module.h"
#include "sim/rack.h"

namespace rackfs::testing {

// A filesystem whose modules were discovered on a simulated rack, as
// start-up does. The transcript starts empty after discovery.
class RackState {
 public:
  explicit RackState(std::unique_ptr<sim::Rack> rack);
  RackState(const RackState&) = delete;
  RackState& operator=(const RackState&) = delete;

  sim::Rack& Rack() { return *rack_; }
  RackFilesystem& State() { return state_; }

  // The requests on the wire since the last call (or discovery), one string
  // each, as the transcript writes them without the time:
  // "bus=3 W20[00 00 00] W20[12] R20[01 80] ok".
  std::vector<std::string> TakeWire();

 private:
  std::unique_ptr<sim::Rack> rack_;  // outlives the buses in modules_
  ModuleTables modules_;
  RackFilesystem state_{modules_, Timespec::FromUtcNow()};
};

// Captures what is written to file descriptor 2 while it lives.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything written so far (capture goes on).
  std::string Text() const;

 private:
  int saved_ = -1;
  int file_ = -1;
};

// Little-endian bytes of a binary32, as a string.
std::string Binary32(float value);

}  // namespace rackfs::testing
