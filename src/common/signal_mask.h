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

// Where SIGTERM and SIGHUP are left to libfuse's own handlers (a test's
// session, say), a handler only marks the session as exited, and the loop
// notices when one of its own threads is interrupted: a stop signal
// delivered to a helper thread would go unnoticed until the next request.
// So the helper threads of the libraries start with both blocked. The
// daemon blocks these and SIGINT and SIGQUIT in every thread from its start
// anyway (src/app/interrupt_dispatcher.h).
inline ScopedSignalBlock BlockStopSignalsForNewThreads() {
  return ScopedSignalBlock{SIGTERM, SIGHUP};
}

}  // namespace rackfs
