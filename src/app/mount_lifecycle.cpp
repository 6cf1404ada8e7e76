#include "app/mount_lifecycle.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>

#include "app/interrupt_dispatcher.h"
#include "common/console.h"
#include "common/no_destructor.h"

namespace rackfs {

namespace {

// Set once the record holds the mount point; the signal paths may look
// before that, from the first instant of the process.
std::atomic<UnmountRecord*> registeredRecord{nullptr};

void ExitHandler() {
  WaitForInterruptHandling();
  UnmountRegistered();
}

}  // namespace

bool UnmountRegistered() {
  UnmountRecord* record = registeredRecord.load();
  return record != nullptr && UnmountIfNeeded(*record);
}

bool Unmount(const std::string& mountPoint, OwnMount& own, bool verbose) {
  UniqueFd mount;
  OwnMount::Standing standing = OwnMount::Standing::Unknown;
  if (!own.TryOpenOnTop(mount, "/proc/self/mountinfo", &standing)) {
    // Left where it is, dead once the session ends; the next start clears
    // it once nothing covers it any more.
    if (standing == OwnMount::Standing::Covered) {
      Console::Err("The mount at " + mountPoint +
                   " stays under another mount; the next start clears it.");
    } else if (standing == OwnMount::Standing::HoldsOthers) {
      Console::Err("The mount at " + mountPoint +
                   " stays: another mount lies inside it; the next start clears it.");
    }
    return false;
  }
  try {
    // The descriptor holds the mount, so a plain unmount through it is always
    // busy; detaching it and closing the descriptor does what a plain
    // unmount does, and a mount still in use by others (a shell inside it,
    // an open file) is detached all the same, as libfuse detaches its own.
    // A mount detached meanwhile makes the call fail, touching nothing else.
    const std::string target = "/proc/self/fd/" + std::to_string(mount.Get());
    const int error = ::umount2(target.c_str(), MNT_DETACH) == 0 ? 0 : errno;
    mount.Reset();
    if (error == 0) {
      Console::Out("Unmounted " + mountPoint + ".");
      return true;
    }
    if (verbose) Console::Err("Failed to unmount " + mountPoint + ": " + std::to_string(error));
  } catch (const std::exception& e) {
    Console::Err("Error unmounting " + mountPoint + ": " + e.what());
  }
  return false;
}

UnmountRecord& ProcessUnmountRecord() {
  static NoDestructor<UnmountRecord> record;
  return record.Get();
}

bool UnmountIfNeeded(UnmountRecord& record) {
  if (!record.MountPoint || record.MountPoint->empty()) return false;
  if (record.Started.exchange(1, std::memory_order_seq_cst) != 0) return false;
  return Unmount(*record.MountPoint, record.Mount, record.Verbose);
}

void RegisterUnmountHandlers(UnmountRecord& record, const std::string& mountPoint) {
  record.MountPoint = mountPoint;
  registeredRecord.store(&record);
  std::atexit(ExitHandler);
}

}  // namespace rackfs
