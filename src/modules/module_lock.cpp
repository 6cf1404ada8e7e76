#include "modules/module_lock.h"

namespace rackfs {

namespace {

thread_local uint32_t urgentDepth = 0;

}  // namespace

void ModuleLock::lock() {
  std::unique_lock lock(mutex_);
  if (UrgentLocks::Active()) {
    ++urgentWaiting_;
    released_.wait(lock, [this] { return !held_; });
    --urgentWaiting_;
  } else {
    released_.wait(lock, [this] { return !held_ && urgentWaiting_ == 0; });
  }
  held_ = true;
}

void ModuleLock::unlock() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  // Every waiter looks: an urgent one among them must not miss its turn
  // because an ordinary one was woken instead.
  released_.notify_all();
}

UrgentLocks::UrgentLocks() {
  ++urgentDepth;
}

UrgentLocks::~UrgentLocks() {
  --urgentDepth;
}

bool UrgentLocks::Active() {
  return urgentDepth != 0;
}

}  // namespace rackfs
