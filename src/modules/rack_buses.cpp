#include "modules/rack_buses.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "modules/errors.h"

namespace rackfs {

namespace {

std::string BusName(size_t role) {
  return "I2C" + std::to_string(role + 1) + " bus";
}

// Two names of one device: the same device number for device files (a
// second node made for it too), the same file otherwise.
bool SameDevice(const struct stat& a, const struct stat& b) {
  if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void LockAlone(const I2cBus& bus, const std::string& path) {
  const int fd = bus.FileDescriptor();
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return;
  const int error = errno;
  // Only another holder refuses the start; a device without locks is used
  // as it always was.
  if (error != EWOULDBLOCK) return;
  std::string message = "I2C bus " + path + " is in use by another process";
  if (const long holder = LockHolderOf(fd); holder > 0) {
    message += " (pid " + std::to_string(holder) + ")";
  }
  throw BusError(error, message + ".");
}

}  // namespace

long LockHolderOf(int fd, const char* table) {
  struct stat file {};
  if (::fstat(fd, &file) != 0) return 0;
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(file.st_dev), minor(file.st_dev),
                static_cast<unsigned long long>(file.st_ino));
  std::ifstream locks(table);
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 00:05:678 0 EOF"; a waiter's line has
    // "->" after the number.
    std::istringstream fields(line);
    std::string number, type, mode, access, where;
    long pid = 0;
    if (!(fields >> number >> type) || type != "FLOCK") continue;
    if (fields >> mode >> access >> pid >> where && where == device) return pid;
  }
  return 0;
}

RackBuses OpenRackBuses(const RackBusPaths& paths, const std::array<bool, kBusRoleCount>& open) {
  RackBuses buses;
  std::array<struct stat, kBusRoleCount> found{};
  std::array<bool, kBusRoleCount> known{};
  // In order, each opened and checked, then compared with the ones before
  // it: the first fault in the settings is the one named, and every fault
  // of the settings before any lock is looked at.
  for (size_t role = 0; role < kBusRoleCount; ++role) {
    if (open[role]) {
      buses[role] = I2cBus::Create(paths[role]);
      known[role] = ::fstat(buses[role]->FileDescriptor(), &found[role]) == 0;
    } else {
      known[role] = ::stat(paths[role].c_str(), &found[role]) == 0;
    }
    for (size_t before = 0; before < role; ++before) {
      if (known[role] && known[before] && SameDevice(found[before], found[role])) {
        throw BusError(EINVAL, BusName(before) + " " + paths[before] + " and " + BusName(role) +
                                   " " + paths[role] + " are the same device.");
      }
    }
  }
  for (size_t role = 0; role < kBusRoleCount; ++role) {
    if (buses[role]) LockAlone(*buses[role], paths[role]);
  }
  return buses;
}

}  // namespace rackfs
