#include "app/count_stop.h"

#include <mutex>

namespace rackfs {

namespace {

std::mutex& KeeperMutex() {
  static std::mutex mutex;
  return mutex;
}
CountKeeper* armed = nullptr;

}  // namespace

void ArmCountSave(CountKeeper& keeper) {
  std::lock_guard lock(KeeperMutex());
  armed = &keeper;
}

void SaveCountsOnStop() {
  std::lock_guard lock(KeeperMutex());
  if (armed == nullptr) return;
  try {
    armed->Stop();
  } catch (...) {
    // A stop goes on whatever the disk says; the keeper reports its failures.
  }
}

void DisarmCountSave() {
  std::lock_guard lock(KeeperMutex());
  armed = nullptr;
}

}  // namespace rackfs
