#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/mount_table.h"

namespace rackfs {

// Which mount in the table is this process's own. libfuse removes its mount
// itself on most ways out, and other mounts may lie beneath it or be stacked
// on it at the same path; an unmount must reach only ours, and only while it
// is the one a lookup of the path reaches. Nothing here goes through the
// mount itself: that would wait on the daemon's own workers.
class OwnMount {
 public:
  // Before libfuse mounts: the path made absolute, the type our mount will
  // have ("fuse." and the program name), and the mount now found at the
  // path, which ours will be stacked on.
  void Prepare(const std::string& absolutePath, const std::string& type);
  // Once libfuse has mounted (it has, by the time it asks the filesystem to
  // start): find our mount and remember it.
  void Identify(const char* table = "/proc/self/mountinfo");
  // libfuse's main function has returned: from now on only a mount that was
  // identified counts as ours.
  void EndSession();

  // Whether our mount is in the table at the path with nothing on top of it.
  // Never raises; a table that cannot be read counts as "no".
  bool IsOnTop(const char* table = "/proc/self/mountinfo");

  std::string AbsolutePath() const;

  // For tests: the same decisions on a given table.
  void PrepareWith(const std::string& absolutePath, const std::string& type,
                   std::optional<uint64_t> underlying);
  bool IsOnTopIn(const std::vector<MountEntry>& table);
  void IdentifyIn(const std::vector<MountEntry>& table);

 private:
  std::optional<MountEntry> FindLocked(const std::vector<MountEntry>& table) const;

  mutable std::mutex mutex_;
  std::string path_;
  std::string type_;
  std::optional<uint64_t> underlying_;
  std::optional<MountEntry> own_;
  bool sessionRunning_ = false;
};

// The mount ID of what a lookup of the path reaches now, without going
// further than the path itself.
std::optional<uint64_t> MountIdAt(const std::string& absolutePath);

}  // namespace rackfs
