#include "app/mount_lifecycle.h"

#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/interrupt_dispatcher.h"
#include "common/console.h"
#include "common/mount_info.h"
#include "common/no_destructor.h"
#include "common/signal_mask.h"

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

bool IsListed(const std::string& resolved, bool verbose, const char* table) {
  try {
    for (const MountEntry& entry : ReadMountTable(table)) {
      if (entry.MountPoint == resolved) return true;
    }
  } catch (const std::exception& e) {
    if (verbose) Console::Out(std::string("Error reading mountinfo: ") + e.what());
  }
  return false;
}

struct MountNotice::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  bool ended = false;
};

void MountNotice::Start(const std::string& mountPoint, const std::string& resolved, bool verbose,
                        const std::string& table) {
  Stop();
  state_ = std::make_shared<State>();
  // Detached, holding its own share of the state: the notice must not keep
  // the process alive, and may still be waiting when the process ends.
  const ScopedSignalBlock stopSignals = BlockStopSignalsForNewThreads();
  std::thread([state = state_, mountPoint, resolved, verbose, table] {
    std::unique_lock lock(state->mutex);
    while (!state->stop) {
      lock.unlock();
      const bool listed = IsListed(resolved, verbose, table.c_str());
      lock.lock();
      if (listed && !state->stop) {
        Console::Out("Created filesystem at " + mountPoint + ".");
        break;
      }
      state->changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return state->stop; });
    }
    state->ended = true;
    state->changed.notify_all();
  }).detach();
}

void MountNotice::Stop() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->stop = true;
  state_->changed.notify_all();
}

bool MountNotice::WaitEnded(std::chrono::milliseconds timeout) {
  if (!state_) return true;
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->ended; });
}

bool Unmount(const std::string& mountPoint, OwnMount& own, bool verbose) {
  UniqueFd mount;
  if (!own.TryOpenOnTop(mount)) return false;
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
