#pragma once

#include <pthread.h>
#include <signal.h>

#include <initializer_list>

namespace rackfs {

// Blocks signals in the calling thread while it lives, then restores the
// mask. Threads started meanwhile inherit the blocked set.
class ScopedSignalBlock {
 public:
  explicit ScopedSignalBlock(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : signals) sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~ScopedSignalBlock() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  ScopedSignalBlock(const ScopedSignalBlock&) = delete;
  ScopedSignalBlock& operator=(const ScopedSignalBlock&) = delete;

 private:
  sigset_t previous_{};
};

// libfuse ends its session from a SIGTERM or SIGHUP handler that only marks
// the session as exited; the loop notices when one of its own threads is
// interrupted. A stop signal delivered to a helper thread of ours would go
// unnoticed until the next request, so helper threads are started with both
// blocked.
inline ScopedSignalBlock BlockStopSignalsForNewThreads() {
  return ScopedSignalBlock{SIGTERM, SIGHUP};
}

}  // namespace rackfs
