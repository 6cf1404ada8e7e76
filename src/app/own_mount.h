#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/mount_info.h"
#include "common/unique_fd.h"

namespace rackfs {

// What tells one mount from every other while it exists: its mount ID, the
// device of its file system and, where the kernel has one, its never reused
// unique ID.
struct MountIdentity {
  uint64_t Id = 0;
  unsigned Major = 0;
  unsigned Minor = 0;
  std::optional<uint64_t> UniqueId;
  bool operator==(const MountIdentity&) const = default;
};

// The identity of the mount a descriptor lies in. Asks nothing of the file
// system (no request reaches a FUSE daemon, not even our own).
bool TryIdentifyMountOf(int fd, MountIdentity& identity);

// The process's own mount, known by its identity rather than by its path:
// libfuse removes its mount itself on some ways out, other mounts may lie
// beneath it or be stacked on it, and its path goes stale when a parent
// directory is renamed. An unmount reaches exactly ours, through a
// descriptor of it, and only while it is the one its path leads to. No
// descriptor is kept open meanwhile: one would make every plain unmount of
// the mount from outside fail as busy.
class OwnMount {
 public:
  // Before libfuse mounts: the path as libfuse resolves it, the type our
  // mount will have ("fuse." and the program name), and the mount now found
  // at the path, which ours will be stacked on.
  void Prepare(const std::string& absolutePath, const std::string& type);
  // Once libfuse has mounted: find our mount in the table and confirm it by
  // the identity of what the path leads to. Sends no request to the mount,
  // so it may run on libfuse's own threads before they serve anything. True
  // when it is ours and on top; `tableError` says why the table could not
  // be read, when it could not.
  bool Identify(const char* table = "/proc/self/mountinfo", std::string* tableError = nullptr);
  // The session's Run has returned: no mount becomes ours any more.
  void EndSession();
  // Waits at most `timeout` for EndSession; true once it has been called.
  bool WaitForSessionEnd(std::chrono::milliseconds timeout);

  // Whether libfuse may be mounting now (between Prepare and Identify or
  // EndSession). Stops are decided under the same lock (see WithPhase).
  enum class Phase { BeforeSession, Mounting, Settled };
  // Runs `action` with the phase, Prepare waiting meanwhile.
  template <typename Action>
  void WithPhase(Action action) {
    std::lock_guard lock(mutex_);
    action(phase_);
  }

  // Where our mount stands now: not known (never identified, or the table
  // unreadable), gone, alone (the one its path leads to, nothing mounted
  // inside it), covered by another mount at its path, or holding another
  // mount inside its tree. Removing a covered mount, or detaching one that
  // holds others, would take those along.
  enum class Standing { Unknown, Gone, Alone, Covered, HoldsOthers };

  // Opens exactly our mount while it stands alone (after renames of its
  // parents too). While libfuse is mounting it first waits until that is
  // settled. False, `mount` left invalid, when there is nothing of ours to
  // remove alone; `standing` then says why. Never raises.
  bool TryOpenOnTop(UniqueFd& mount, const char* table = "/proc/self/mountinfo",
                    Standing* standing = nullptr);

  // Whether our mount must stay where it is when the session ends: covered,
  // or holding another mount (libfuse's own unmount goes by the path and
  // detaches, which would remove or take along the other mount).
  bool MustStay(const char* table = "/proc/self/mountinfo");

  // For tests: Prepare with a given mount beneath.
  void PrepareWith(const std::string& absolutePath, const std::string& type,
                   std::optional<uint64_t> underlying);

 private:
  bool TryOpenAlone(UniqueFd& mount, const char* table, Standing& standing);

  mutable std::mutex mutex_;
  std::condition_variable settled_;
  Phase phase_ = Phase::BeforeSession;
  std::string path_;
  std::string type_;
  std::optional<uint64_t> underlying_;
  std::optional<MountIdentity> own_;
  bool sessionOver_ = false;
};

// The mount libfuse has just made at `path`: of our type, stacked on the
// mount that was there before (a second daemon stacked on ours sits on ours).
std::optional<MountEntry> FindNewMount(const std::vector<MountEntry>& table,
                                       const std::string& path, const std::string& type,
                                       uint64_t underlying);
// The table's line of the mount with this identity, wherever it is now.
std::optional<MountEntry> FindMount(const std::vector<MountEntry>& table,
                                    const MountIdentity& identity);

// The mount ID of what a lookup of the path reaches now, without going
// further than the path itself.
std::optional<uint64_t> MountIdAt(const std::string& absolutePath);

}  // namespace rackfs
