#include "fuse/session_end.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>

#include "fuse/fuse_api.h"

namespace rackfs::LibFuse {

namespace {

std::atomic<fuse_session*> adopted{nullptr};
std::atomic<bool> loopThreadKnown{false};
pthread_t loopThread{};

// The session's loop waits in a call that only a signal interrupts; this
// one is ignored by default, so a wake that arrives late harms nothing.
constexpr int kWakeSignal = SIGURG;

void Wake(int /*signal*/) {}

}  // namespace

void NoteLoopThread() {
  loopThread = pthread_self();
  loopThreadKnown.store(true);
  // Interrupts the waits, restarts every other call it lands in.
  struct sigaction wake {};
  wake.sa_handler = Wake;
  wake.sa_flags = SA_RESTART;
  sigemptyset(&wake.sa_mask);
  sigaction(kWakeSignal, &wake, nullptr);
}

void AdoptSession() {
  fuse_context* context = fuse_get_context();
  if (context != nullptr && context->fuse != nullptr) {
    adopted.store(fuse_get_session(context->fuse));
  }
}

void RequestSessionEnd() {
  fuse_session* session = adopted.load();
  if (session == nullptr) return;
  fuse_session_exit(session);
  if (loopThreadKnown.load()) pthread_kill(loopThread, kWakeSignal);
}

}  // namespace rackfs::LibFuse
