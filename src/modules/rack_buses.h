#pragma once

#include <array>
#include <memory>
#include <string>

#include "modules/i2c_bus.h"
#include "modules/module_kinds.h"

namespace rackfs {

// The rack's bus devices, in the command line's order (the analog bus, the
// digital input bus, the digital output bus), and the names the messages
// give them ("I2C1 bus" to "I2C3 bus").
using RackBusPaths = std::array<std::string, kBusRoleCount>;
using RackBuses = std::array<std::unique_ptr<I2cBus>, kBusRoleCount>;

// Opens the buses for one program alone, each held with an exclusive lock
// for as long as it stays open: a second daemon, or rackfs-safe-state while
// a daemon runs, would interleave its transactions with the first's. Raises
// BusError, sending nothing on any bus: in the buses' order, when one
// cannot be opened or is no adapter, or names the device of one before it
// ("I2C1 bus A and I2C3 bus B are the same device.": the same device for
// two roles would drive one kind's lines as another's); then, with the
// errno EWOULDBLOCK, when another process holds one ("I2C bus PATH is in
// use by another process (pid N)."). Buses marked in `open` as false are
// compared but not opened.
RackBuses OpenRackBuses(const RackBusPaths& paths,
                        const std::array<bool, kBusRoleCount>& open = {true, true, true});

// The holder of the lock on the file `fd` is open on, as the kernel's lock
// table tells it (`table`); 0 when it does not.
long LockHolderOf(int fd, const char* table = "/proc/locks");

}  // namespace rackfs
