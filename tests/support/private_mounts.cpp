#include "private_mounts.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rackfs::testing_support {

namespace {

bool privateMounts = false;
ino_t startingNamespace = 0;

ino_t CurrentNamespace() {
  struct stat attributes {};
  return ::stat("/proc/self/ns/mnt", &attributes) == 0 ? attributes.st_ino : 0;
}

}  // namespace

bool EnterPrivateMountNamespace() {
  if (privateMounts) return true;
  startingNamespace = CurrentNamespace();
  // The propagation change is what keeps the copy from passing our mounts
  // and unmounts back to the machine's shared mounts.
  privateMounts = ::unshare(CLONE_NEWNS) == 0 &&
                  ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return privateMounts;
}

bool MountsArePrivate() {
  return privateMounts && CurrentNamespace() != startingNamespace;
}

bool CanMountPrivately() {
  return privateMounts && ::getuid() == 0 && ::access("/dev/fuse", R_OK | W_OK) == 0;
}

}  // namespace rackfs::testing_support
