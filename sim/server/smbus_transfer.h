#pragma once

#include <linux/i2c.h>

#include <cstdint>

#include "sim/sim_bus.h"

namespace rackfs::sim {

// Carries out one SMBus request as plain I2C messages, the way the kernel
// emulates SMBus on an adapter that only speaks I2C. Quick, byte, byte data,
// word data, process call, block write and I2C block read and write; block
// reads and block process calls need the device to send a length first,
// which plain messages cannot express: -EOPNOTSUPP. `data` may be null only
// where no data is used. 0 on success or a negated errno value.
int SmbusTransfer(SimBus& bus, uint16_t address, uint8_t readWrite, uint8_t command, uint32_t size,
                  i2c_smbus_data* data);

}  // namespace rackfs::sim
