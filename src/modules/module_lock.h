#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace rackfs {

// A driver's lock, held across each whole bus operation of its module. An
// output's safe state must not wait behind the module's readers and
// writers: a lock taken while an UrgentLocks lives on the taking thread
// goes ahead of every ordinary taker waiting, and waits only for the
// holder (the one transfer in progress). Ordinary takers are served in no
// particular order, as with a mutex. BasicLockable: std::lock_guard takes
// it.
class ModuleLock {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  uint32_t urgentWaiting_ = 0;
};

// While it lives, the module locks its thread takes go first (the safe
// state of the watchdog and of the safe stop). Nests.
class UrgentLocks {
 public:
  UrgentLocks();
  ~UrgentLocks();
  UrgentLocks(const UrgentLocks&) = delete;
  UrgentLocks& operator=(const UrgentLocks&) = delete;

  static bool Active();
};

}  // namespace rackfs
