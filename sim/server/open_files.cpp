/*
 * Gives each open file a handle counted up from 1 and finds it again under one mutex; handles are
 * not reused, so a Find after Remove gets null.
 */
#include "sim/server/open_files.h"

namespace rackfs::sim {

uint64_t OpenFiles::Add(std::shared_ptr<OpenFile> file) {
  std::lock_guard lock(mutex_);
  const uint64_t handle = next_++;
  files_.emplace(handle, std::move(file));
  return handle;
}

std::shared_ptr<OpenFile> OpenFiles::Find(uint64_t handle) const {
  std::lock_guard lock(mutex_);
  const auto it = files_.find(handle);
  return it == files_.end() ? nullptr : it->second;
}

void OpenFiles::Remove(uint64_t handle) {
  std::lock_guard lock(mutex_);
  files_.erase(handle);
}

}  // namespace rackfs::sim
