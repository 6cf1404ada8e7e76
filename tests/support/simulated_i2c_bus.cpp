/*
 * Passes a request's messages and their count to the simulated bus.
 */
#include "simulated_i2c_bus.h"

#include <linux/i2c-dev.h>

namespace rackfs::testing {

int SimulatedI2cBus::Transfer(i2c_rdwr_ioctl_data& request) {
  return bus_.Transfer(request.msgs, request.nmsgs);
}

}  // namespace rackfs::testing
