/*
 * Owns the open-file records in a map guarded by one mutex, each under the handle derived from it.
 */
#include "app/open_files.h"

namespace rackfs {

OpenFile& OpenFileRegistry::Add() {
  auto file = std::make_unique<OpenFile>();
  // Taken before the move: the record stays at its heap address, so the reference holds until
  // Remove or Clear.
  OpenFile& added = *file;
  std::lock_guard lock(mutex_);
  files_.emplace(HandleOf(added), std::move(file));
  return added;
}

void OpenFileRegistry::Remove(uint64_t handle) {
  std::unique_ptr<OpenFile> removed;
  {
    std::lock_guard lock(mutex_);
    auto it = files_.find(handle);
    if (it == files_.end()) return;
    removed = std::move(it->second);
    files_.erase(it);
  }
  // Freed outside the registry's lock: other opens and releases need not wait.
}

size_t OpenFileRegistry::Size() const {
  std::lock_guard lock(mutex_);
  return files_.size();
}

void OpenFileRegistry::Clear() {
  // Declared before the lock and so destroyed after it: the records are freed with the mutex
  // released.
  std::unordered_map<uint64_t, std::unique_ptr<OpenFile>> removed;
  std::lock_guard lock(mutex_);
  removed.swap(files_);
}

}  // namespace rackfs
