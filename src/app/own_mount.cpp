#include "app/own_mount.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <exception>

namespace rackfs {

std::optional<uint64_t> MountIdAt(const std::string& absolutePath) {
  struct statx attributes {};
  if (::statx(AT_FDCWD, absolutePath.c_str(), AT_NO_AUTOMOUNT, STATX_MNT_ID, &attributes) != 0 ||
      (attributes.stx_mask & STATX_MNT_ID) == 0) {
    return std::nullopt;
  }
  return attributes.stx_mnt_id;
}

void OwnMount::Prepare(const std::string& absolutePath, const std::string& type) {
  PrepareWith(absolutePath, type, MountIdAt(absolutePath));
}

void OwnMount::PrepareWith(const std::string& absolutePath, const std::string& type,
                           std::optional<uint64_t> underlying) {
  std::lock_guard lock(mutex_);
  path_ = absolutePath;
  type_ = type;
  underlying_ = underlying;
  own_.reset();
  sessionRunning_ = true;
}

std::optional<MountEntry> OwnMount::FindLocked(const std::vector<MountEntry>& table) const {
  if (own_ || !sessionRunning_ || !underlying_) return own_;
  // Ours is the mount of our type at the path that sits on what was there
  // when the session started; a second daemon stacked on ours sits on ours.
  for (const MountEntry& entry : table) {
    if (entry.MountPoint == path_ && entry.Type == type_ && entry.ParentId == *underlying_) {
      return entry;
    }
  }
  return std::nullopt;
}

void OwnMount::IdentifyIn(const std::vector<MountEntry>& table) {
  std::lock_guard lock(mutex_);
  own_ = FindLocked(table);
}

void OwnMount::Identify(const char* table) {
  try {
    IdentifyIn(ReadMountTable(table));
  } catch (const std::exception&) {
    // Left unidentified: the unmount attempt looks again.
  }
}

void OwnMount::EndSession() {
  std::lock_guard lock(mutex_);
  sessionRunning_ = false;
}

bool OwnMount::IsOnTopIn(const std::vector<MountEntry>& table) {
  std::lock_guard lock(mutex_);
  // An interrupt may come after libfuse has mounted but before it has
  // started the filesystem; the mount is looked for then.
  const std::optional<MountEntry> own = FindLocked(table);
  if (!own) return false;
  own_ = own;
  // Mount IDs are reused once freed, so the whole record must match.
  const std::optional<MountEntry> top = TopMountAt(table, path_);
  return top && top->Id == own->Id && top->ParentId == own->ParentId && top->Type == own->Type;
}

bool OwnMount::IsOnTop(const char* table) {
  try {
    return IsOnTopIn(ReadMountTable(table));
  } catch (const std::exception&) {
    return false;
  }
}

std::string OwnMount::AbsolutePath() const {
  std::lock_guard lock(mutex_);
  return path_;
}

}  // namespace rackfs
