/*
 * Tells emulation from a real kernel by the errno that an I2C request on /dev/null brings, and
 * keeps the first answer for the whole process.
 */
#include "emulation.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "common/unique_fd.h"
#include "modules/i2c_records.h"

namespace rackfs::testing_support {

namespace {

bool ProbeEmulation() {
  const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // A failed open counts as no emulation.
  if (fd < 0) return false;
  const UniqueFd owner(fd);
  i2c_rdwr_ioctl_data request{};
  errno = 0;
  return ::ioctl(fd, I2C_RDWR, &request) < 0 && errno == ENOSYS;
}

}  // namespace

bool UnderEmulation() {
  static const bool emulated = ProbeEmulation();
  return emulated;
}

}  // namespace rackfs::testing_support
