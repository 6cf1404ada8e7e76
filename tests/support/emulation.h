#pragma once

#include <gtest/gtest.h>

namespace rackfs::testing_support {

// True when this test program runs under user-mode emulation (the tests of a
// cross build). Probed once: the emulator answers an I2C ioctl itself with
// ENOSYS, where the kernel answers ENOTTY for a file that is no adapter.
bool UnderEmulation();

// What user-mode emulation lacks, as the reasons skipped tests print.
inline constexpr const char* kStartsTargetPrograms =
    "starts the built programs, which only the emulator itself can execute (no binfmt "
    "registration)";
inline constexpr const char* kMakesI2cIoctls =
    "makes I2C ioctls, which the emulator answers itself with ENOSYS instead of passing them on";
inline constexpr const char* kReadsMountIds =
    "identifies mounts by the mount ID of statx, which the emulator passes on as 0";
inline constexpr const char* kReadsCallerMemory =
    "copies a caller's memory with process_vm_readv, which the emulator does not provide";

}  // namespace rackfs::testing_support

// Skips the current test (or, in SetUp, the fixture's tests) under user-mode
// emulation, printing why.
#define RACKFS_SKIP_UNDER_EMULATION(reason)                      \
  do {                                                           \
    if (::rackfs::testing_support::UnderEmulation()) {           \
      GTEST_SKIP() << "under user-mode emulation: " << (reason); \
    }                                                            \
  } while (false)
