#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/own_mount.h"

namespace rackfs {

// What the process's one unmount attempt needs. The exit handler, the
// signal paths and the end of the entry sequence may all reach it, from
// different threads; only Started decides which of them makes the attempt.
struct UnmountRecord {
  std::optional<std::string> MountPoint;  // as given
  OwnMount Mount;                         // which mount the attempt may remove
  bool Verbose = false;
  std::atomic<int32_t> Started{0};
};

// The process's record, never destroyed: the exit handler and the signal
// paths may still reach it while the process ends.
UnmountRecord& ProcessUnmountRecord();

// Records the mount point for the one unmount attempt and adds the
// process-exit handler, which makes the attempt through UnmountIfNeeded on
// `record` (as the interrupt path does, see InstallSignalHandlers).
void RegisterUnmountHandlers(UnmountRecord& record, const std::string& mountPoint);

// Makes the process's only unmount attempt on the registered record (the
// interrupt and stop paths). True when this call removed the mount.
bool UnmountRegistered();

// "Created filesystem at <mountPoint>." once the kernel's mount table lists
// `resolved` (the mount point as libfuse resolves it), testing every 100 ms
// on a background thread that does not keep the process alive. The thread
// ends once it has printed or Stop was called (the session is over), and
// reads nothing more after that.
class MountNotice {
 public:
  MountNotice() = default;
  MountNotice(const MountNotice&) = delete;
  MountNotice& operator=(const MountNotice&) = delete;
  ~MountNotice() { Stop(); }

  void Start(const std::string& mountPoint, const std::string& resolved, bool verbose,
             const std::string& table = "/proc/self/mountinfo");
  void Stop();
  // Waits at most `timeout` for the thread to end; true once it has.
  bool WaitEnded(std::chrono::milliseconds timeout);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Whether the mount table lists `resolved` as a mount point, its escapes
// decoded. Never raises; in verbose mode a failure to read the table is
// reported.
bool IsListed(const std::string& resolved, bool verbose,
              const char* table = "/proc/self/mountinfo");

// Makes the process's only unmount attempt: the first caller to find a
// recorded mount point unmounts, every later caller returns at once. True
// when this call removed the mount.
bool UnmountIfNeeded(UnmountRecord& record);

// Removes our own mount, through a descriptor of exactly that mount, when it
// is the one its path leads to; nothing is called or printed otherwise.
// Messages name the mount point as given. True when it was removed. Never
// raises.
bool Unmount(const std::string& mountPoint, OwnMount& own, bool verbose);

}  // namespace rackfs
