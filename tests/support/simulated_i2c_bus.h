#pragma once

#include "modules/i2c_bus.h"
#include "sim/sim_bus.h"

namespace rackfs::testing {

// A daemon bus whose requests go to a simulated adapter in the same process
// instead of the kernel; for unit tests of the drivers and discovery.
class SimulatedI2cBus : public rackfs::I2cBus {
 public:
  explicit SimulatedI2cBus(sim::SimBus& bus) : bus_(bus) {}

 protected:
  int Transfer(i2c_rdwr_ioctl_data& request) override;

 private:
  sim::SimBus& bus_;
};

}  // namespace rackfs::testing
