#pragma once

#include <pthread.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "fuse/fuse_api.h"

namespace rackfs {

class Argv;

// libfuse's low-level session, run the way its high-level main function runs
// one: the argument vector is parsed ("-f", "-o" options, the mount point),
// the session is made with the operations, mounted, libfuse's signal
// handlers (SIGTERM, SIGHUP, SIGINT where not taken) are installed (they
// never run in a program that keeps those signals blocked in every thread,
// as the daemon does), and the multi-threaded loop serves until the
// filesystem is unmounted or the session is stopped; then libfuse unmounts
// and the session goes.
class FuseSession {
 public:
  struct Hooks {
    // On the calling thread once the mount is in place, before any request
    // is served.
    std::function<void()> Mounted;
    // Once the loop has ended, before the session is torn down: nothing may
    // answer a request after it returns.
    std::function<void()> LoopEnded;
    // Then: true when libfuse must not unmount (it goes by the path, which
    // may lead to another mount on top of ours, and detaches, which takes
    // along whatever is mounted inside); the session ends all the same, and
    // the mount stays, dead.
    std::function<bool()> KeepMount;
  };

  FuseSession() = default;
  FuseSession(const FuseSession&) = delete;
  FuseSession& operator=(const FuseSession&) = delete;

  // Blocks while the filesystem is mounted. The status is that of libfuse's
  // main function: 0 after an unmount from outside; 8 when a stop signal or
  // Stop ended the loop (or the loop failed); 1 to 7 when the session could
  // not start (1 arguments, 2 no mount point, 3 session, 4 mount, 5
  // foreground, 6 signal handlers, 7 loop settings), with libfuse's message.
  int Run(Argv& argv, const fuse_lowlevel_ops& operations, void* userData, const Hooks& hooks);

  // Ends the loop; thread-safe, returns at once (not for a signal handler).
  // Before Run mounts, the session ends as soon as it is mounted.
  void Stop();

 private:
  int Serve(fuse_session* session, bool foreground, bool singleThread, int cloneFd,
            unsigned maxIdleThreads, unsigned maxThreads);
  // Wakes the thread in the loop until the loop has ended.
  void WakeLoop(std::stop_token stop);

  std::mutex mutex_;
  fuse_session* session_ = nullptr;
  pthread_t loopThread_{};
  std::atomic<bool> stopRequested_{false};
  std::jthread waker_;
};

}  // namespace rackfs
