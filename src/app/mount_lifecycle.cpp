#include "app/mount_lifecycle.h"

#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "app/interrupt_dispatcher.h"
#include "app/signal_mask.h"
#include "common/console.h"
#include "modules/i2c_bus.h"

namespace rackfs {

namespace {

ProgramState* registeredState = nullptr;

void UnmountRegistered() {
  if (registeredState != nullptr) UnmountIfNeeded(*registeredState);
}

void ExitHandler() {
  WaitForInterruptHandling();
  UnmountRegistered();
}

int CapturedUmount(const char* target, int flags) {
  errno = 0;
  const int result = flags == 0 ? ::umount(target) : ::umount2(target, flags);
  SetLastError(errno);
  return result;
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
    std::ifstream mountInfo(mountInfoPath);
    if (!mountInfo) {
      const int error = errno;
      if (verbose) {
        Console::Out(std::string("Error reading mountinfo: ") + mountInfoPath + ": " +
                     std::strerror(error));
      }
      return false;
    }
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
    int result = CapturedUmount(target.c_str(), 0);
    // A shell inside the mount or an open file keeps it busy; detach it as
    // libfuse detaches its own, rather than leave a dead mount behind.
    if (result != 0 && LastError() == EBUSY) result = CapturedUmount(target.c_str(), MNT_DETACH);
    if (result == 0) {
      Console::Out("Unmounted " + mountPoint + ".");
    } else if (verbose) {
      Console::Err("Failed to unmount " + mountPoint + ": " + std::to_string(LastError()));
    }
  } catch (const std::exception& e) {
    Console::Err("Error unmounting " + mountPoint + ": " + e.what());
  }
}

void UnmountIfNeeded(ProgramState& state) {
  if (!state.MountPoint || state.MountPoint->empty()) return;
  if (state.UnmountStarted.exchange(1, std::memory_order_seq_cst) != 0) return;
  Unmount(*state.MountPoint, state.Mount, state.Verbose);
}

void RegisterUnmountHandlers(ProgramState& state, const std::string& mountPoint) {
  state.MountPoint = mountPoint;
  registeredState = &state;
  std::atexit(ExitHandler);
  InstallInterruptHandler(UnmountRegistered);
}

}  // namespace rackfs
