#include "app/mount_lifecycle.h"

#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "app/interrupt_dispatcher.h"
#include "app/safe_stop.h"
#include "common/console.h"
#include "common/no_destructor.h"
#include "common/signal_mask.h"
#include "common/whole_file.h"

namespace rackfs {

namespace {

UnmountRecord* registeredRecord = nullptr;

void UnmountRegistered() {
  // Before the mount goes, while the modules are still there.
  SetOutputsSafeOnStop();
  if (registeredRecord != nullptr) UnmountIfNeeded(*registeredRecord);
}

void ExitHandler() {
  WaitForInterruptHandling();
  UnmountRegistered();
}

// 0, or the errno of the failed call.
int UmountError(const char* target, int flags) {
  return ::umount2(target, flags) == 0 ? 0 : errno;
}

}  // namespace

std::string_view TrimTrailingSlashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

bool MountInfoListsPath(std::istream& mountInfo, std::string_view path) {
  const std::string_view wanted = TrimTrailingSlashes(path);
  std::string line;
  while (std::getline(mountInfo, line)) {
    // Fields are separated by single spaces; the 5th is the mount point, with
    // the kernel's octal escapes left as they stand.
    std::string_view rest = line;
    std::string_view field;
    int index = 0;
    bool found = false;
    while (index <= 4) {
      const size_t space = rest.find(' ');
      field = rest.substr(0, space);
      if (index == 4) {
        found = true;
        break;
      }
      if (space == std::string_view::npos) break;
      rest = rest.substr(space + 1);
      ++index;
    }
    if (found && field == wanted) return true;
  }
  return false;
}

bool IsMountPoint(const std::string& path, bool verbose, const char* mountInfoPath) {
  try {
    std::string content;
    if (int error = 0; !TryReadWholeFile(mountInfoPath, content, error)) {
      if (verbose) {
        Console::Out(std::string("Error reading mountinfo: ") + mountInfoPath + ": " +
                     std::strerror(error));
      }
      return false;
    }
    std::istringstream mountInfo(content);
    return MountInfoListsPath(mountInfo, path);
  } catch (const std::exception& e) {
    if (verbose) Console::Out(std::string("Error reading mountinfo: ") + e.what());
    return false;
  }
}

void StartMountNotice(const std::string& mountPoint, bool verbose) {
  // Detached: the notice must not keep the process alive, and it has no way
  // to stop other than the end of the process.
  const ScopedSignalBlock stopSignals = BlockStopSignalsForNewThreads();
  std::thread([mountPoint, verbose] {
    while (!IsMountPoint(mountPoint, verbose)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Console::Out("Created filesystem at " + mountPoint + ".");
  }).detach();
}

void Unmount(const std::string& mountPoint, OwnMount& own, bool verbose) {
  // libfuse has usually removed its mount already, and whatever lies beneath
  // or was stacked on top is not ours to remove.
  if (!own.IsOnTop()) return;
  try {
    const std::string target = own.AbsolutePath();
    int error = UmountError(target.c_str(), 0);
    // A shell inside the mount or an open file keeps it busy; detach it as
    // libfuse detaches its own, rather than leave a dead mount behind.
    if (error == EBUSY) error = UmountError(target.c_str(), MNT_DETACH);
    if (error == 0) {
      Console::Out("Unmounted " + mountPoint + ".");
    } else if (verbose) {
      Console::Err("Failed to unmount " + mountPoint + ": " + std::to_string(error));
    }
  } catch (const std::exception& e) {
    Console::Err("Error unmounting " + mountPoint + ": " + e.what());
  }
}

UnmountRecord& ProcessUnmountRecord() {
  static NoDestructor<UnmountRecord> record;
  return record.Get();
}

void UnmountIfNeeded(UnmountRecord& record) {
  if (!record.MountPoint || record.MountPoint->empty()) return;
  if (record.Started.exchange(1, std::memory_order_seq_cst) != 0) return;
  Unmount(*record.MountPoint, record.Mount, record.Verbose);
}

void RegisterUnmountHandlers(UnmountRecord& record, const std::string& mountPoint) {
  record.MountPoint = mountPoint;
  registeredRecord = &record;
  std::atexit(ExitHandler);
  InstallInterruptHandler(UnmountRegistered);
}

}  // namespace rackfs
