#include "app/own_mount.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <exception>

namespace rackfs {

namespace {

// Kernels from 6.8 on give every mount an ID that is never reused; older
// headers do not name the flag.
#ifdef STATX_MNT_ID_UNIQUE
constexpr unsigned kUniqueMountId = STATX_MNT_ID_UNIQUE;
#else
constexpr unsigned kUniqueMountId = 0x4000U;
#endif

// Neither flag lets the kernel ask the file system for attributes: only the
// mount's own records are read.
constexpr int kNoRequest = AT_EMPTY_PATH | AT_STATX_DONT_SYNC;

// libfuse mounts within milliseconds of Prepare; an unmount attempt waits
// for it at most this long before looking at what is there.
constexpr auto kMountingWait = std::chrono::seconds(10);

UniqueFd OpenPath(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

bool TryIdentifyMountOf(int fd, MountIdentity& identity) {
  struct statx attributes {};
  if (::statx(fd, "", kNoRequest, STATX_MNT_ID, &attributes) != 0 ||
      (attributes.stx_mask & STATX_MNT_ID) == 0) {
    return false;
  }
  MountIdentity found;
  found.Id = attributes.stx_mnt_id;
  found.Major = attributes.stx_dev_major;
  found.Minor = attributes.stx_dev_minor;
  struct statx unique {};
  if (::statx(fd, "", kNoRequest, kUniqueMountId, &unique) == 0 &&
      (unique.stx_mask & kUniqueMountId) != 0) {
    found.UniqueId = unique.stx_mnt_id;
  }
  identity = found;
  return true;
}

std::optional<uint64_t> MountIdAt(const std::string& absolutePath) {
  struct statx attributes {};
  if (::statx(AT_FDCWD, absolutePath.c_str(), AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, STATX_MNT_ID,
              &attributes) != 0 ||
      (attributes.stx_mask & STATX_MNT_ID) == 0) {
    return std::nullopt;
  }
  return attributes.stx_mnt_id;
}

std::optional<MountEntry> FindNewMount(const std::vector<MountEntry>& table,
                                       const std::string& path, const std::string& type,
                                       uint64_t underlying) {
  for (const MountEntry& entry : table) {
    if (entry.MountPoint == path && entry.Type == type && entry.ParentId == underlying) {
      return entry;
    }
  }
  return std::nullopt;
}

std::optional<MountEntry> FindMount(const std::vector<MountEntry>& table,
                                    const MountIdentity& identity) {
  for (const MountEntry& entry : table) {
    if (entry.Id == identity.Id && entry.Major == identity.Major && entry.Minor == identity.Minor) {
      return entry;
    }
  }
  return std::nullopt;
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
  sessionOver_ = false;
  phase_ = Phase::Mounting;
}

bool OwnMount::Identify(const char* table, std::string* tableError) {
  std::optional<MountIdentity> own;
  std::string path;
  std::string type;
  std::optional<uint64_t> underlying;
  {
    std::lock_guard lock(mutex_);
    path = path_;
    type = type_;
    underlying = underlying_;
  }
  try {
    const std::optional<MountEntry> entry =
        underlying ? FindNewMount(ReadMountTable(table), path, type, *underlying) : std::nullopt;
    MountIdentity identity;
    // The path must lead to that very mount: nothing stacked on it already.
    if (const UniqueFd fd = OpenPath(path);
        entry && fd.Valid() && TryIdentifyMountOf(fd.Get(), identity) && identity.Id == entry->Id &&
        identity.Major == entry->Major && identity.Minor == entry->Minor) {
      own = identity;
    }
  } catch (const std::exception& e) {
    // An unreadable table identifies nothing; nothing is then ours to remove.
    if (tableError != nullptr) *tableError = e.what();
  }
  std::lock_guard lock(mutex_);
  if (phase_ != Phase::Mounting) return false;
  own_ = own;
  phase_ = Phase::Settled;
  settled_.notify_all();
  return own.has_value();
}

void OwnMount::EndSession() {
  std::lock_guard lock(mutex_);
  phase_ = Phase::Settled;
  sessionOver_ = true;
  settled_.notify_all();
}

bool OwnMount::WaitForSessionEnd(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return settled_.wait_for(lock, timeout, [&] { return sessionOver_; });
}

bool OwnMount::TryOpenOnTop(UniqueFd& mount, const char* table, Standing* standing) {
  Standing found = Standing::Unknown;
  const bool opened = TryOpenAlone(mount, table, found);
  if (standing != nullptr) *standing = found;
  return opened;
}

bool OwnMount::MustStay(const char* table) {
  UniqueFd mount;
  Standing standing = Standing::Unknown;
  TryOpenAlone(mount, table, standing);
  return standing == Standing::Covered || standing == Standing::HoldsOthers;
}

bool OwnMount::TryOpenAlone(UniqueFd& mount, const char* table, Standing& standing) {
  std::optional<MountIdentity> own;
  {
    std::unique_lock lock(mutex_);
    settled_.wait_for(lock, kMountingWait, [&] { return phase_ != Phase::Mounting; });
    own = own_;
  }
  standing = Standing::Unknown;
  if (!own) return false;
  try {
    const std::vector<MountEntry> mounts = ReadMountTable(table);
    const std::optional<MountEntry> entry = FindMount(mounts, *own);
    if (!entry) {
      standing = Standing::Gone;  // unmounted or detached already
      return false;
    }
    // A mount on ours, at its path or below it, has ours as its parent.
    for (const MountEntry& other : mounts) {
      if (other.ParentId != entry->Id || other.Id == entry->Id) continue;
      standing = other.MountPoint == entry->MountPoint ? Standing::Covered : Standing::HoldsOthers;
      if (standing == Standing::Covered) return false;
    }
    if (standing == Standing::HoldsOthers) return false;
    UniqueFd fd = OpenPath(entry->MountPoint);
    MountIdentity reached;
    if (!fd.Valid() || !TryIdentifyMountOf(fd.Get(), reached)) return false;
    // Something stacked on ours is what the path leads to then; removing ours
    // would take it along.
    if (reached.Id != own->Id || reached.Major != own->Major || reached.Minor != own->Minor ||
        (own->UniqueId && reached.UniqueId != own->UniqueId)) {
      standing = Standing::Covered;
      return false;
    }
    standing = Standing::Alone;
    mount = std::move(fd);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace rackfs
