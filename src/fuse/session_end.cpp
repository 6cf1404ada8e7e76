#include "fuse/session_end.h"

#include <mutex>

#include "fuse/session.h"

namespace rackfs::LibFuse {

namespace {

// Held while the adopted session is told to stop, so that it cannot go
// meanwhile.
std::mutex adoptedMutex;
FuseSession* adopted = nullptr;

}  // namespace

void AdoptSession(FuseSession* session) {
  std::lock_guard lock(adoptedMutex);
  adopted = session;
}

void RequestSessionEnd() {
  std::lock_guard lock(adoptedMutex);
  if (adopted != nullptr) adopted->Stop();
}

}  // namespace rackfs::LibFuse
