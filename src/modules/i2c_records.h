#pragma once

// The kernel's i2c-dev records, with the layout this program relies on: the
// daemon hands them to the kernel, and the simulated rack copies them field
// by field out of the caller's memory. Both targets (x86_64 and aarch64) use
// the same 64-bit layout; a compiler or header that disagrees stops here.
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cstddef>

static_assert(sizeof(i2c_msg) == 16);
static_assert(offsetof(i2c_msg, addr) == 0);
static_assert(offsetof(i2c_msg, flags) == 2);
static_assert(offsetof(i2c_msg, len) == 4);
static_assert(offsetof(i2c_msg, buf) == 8);

static_assert(sizeof(i2c_rdwr_ioctl_data) == 16);
static_assert(offsetof(i2c_rdwr_ioctl_data, msgs) == 0);
static_assert(offsetof(i2c_rdwr_ioctl_data, nmsgs) == 8);

static_assert(sizeof(i2c_smbus_ioctl_data) == 16);
static_assert(offsetof(i2c_smbus_ioctl_data, read_write) == 0);
static_assert(offsetof(i2c_smbus_ioctl_data, command) == 1);
static_assert(offsetof(i2c_smbus_ioctl_data, size) == 4);
static_assert(offsetof(i2c_smbus_ioctl_data, data) == 8);
