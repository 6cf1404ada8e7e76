/*
 * Keeps open-file records in a map keyed by their own heap address, so a handle stays valid while
 * the map grows, and guards the map with one mutex.
 */
#include "fs/open_files.h"

namespace rackfs {

OpenFile& OpenFileRegistry::Add() {
  auto file = std::make_unique<OpenFile>();
  OpenFile& added = *file;
  std::lock_guard lock(mutex_);
  files_.emplace(HandleOf(added), std::move(file));
  return added;
}

std::unique_ptr<OpenFile> OpenFileRegistry::Take(uint64_t handle) {
  std::lock_guard lock(mutex_);
  auto it = files_.find(handle);
  if (it == files_.end()) return nullptr;
  std::unique_ptr<OpenFile> taken = std::move(it->second);
  files_.erase(it);
  return taken;
}

size_t OpenFileRegistry::Size() const {
  std::lock_guard lock(mutex_);
  return files_.size();
}

void OpenFileRegistry::Clear() {
  // Declared before the lock, so the records are destroyed after the mutex is released.
  std::unordered_map<uint64_t, std::unique_ptr<OpenFile>> removed;
  std::lock_guard lock(mutex_);
  removed.swap(files_);
}

}  // namespace rackfs
