#include "fuse/session.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <utility>

#include "common/unique_fd.h"
#include "fuse/argv.h"

namespace rackfs {

namespace {

// Interrupts the loop's wait for its end; its handler does nothing.
constexpr int kWakeSignal = SIGURG;

void IgnoreWake(int /*signal*/) {}

// libfuse's unmount goes by the path unless the session's device reports an
// error, which a device never mounted does: ours is put in its place (which
// ends our connection, as the teardown would), so that the unmount only
// releases what the session holds.
void LetGoWithoutUnmount(fuse_session* session) {
  const UniqueFd unmounted(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
  const int fd = fuse_session_fd(session);
  if (unmounted.Valid() && fd >= 0) ::dup3(unmounted.Get(), fd, O_CLOEXEC);
}

// Releases what libfuse's argument parser handed out.
struct ParsedArguments {
  fuse_args Args;
  fuse_cmdline_opts Options{};
  ~ParsedArguments() {
    std::free(Options.mountpoint);
    fuse_opt_free_args(&Args);
  }
};

}  // namespace

int FuseSession::Run(Argv& argv, const fuse_lowlevel_ops& operations, void* userData,
                     const Hooks& hooks) {
  ParsedArguments parsed{FUSE_ARGS_INIT(argv.count(), argv.data())};
  if (fuse_parse_cmdline(&parsed.Args, &parsed.Options) != 0) return 1;
  const fuse_cmdline_opts& options = parsed.Options;
  if (options.mountpoint == nullptr) {
    fuse_log(FUSE_LOG_ERR, "error: no mountpoint specified\n");
    return 2;
  }
  fuse_session* session = fuse_session_new(&parsed.Args, &operations, sizeof operations, userData);
  if (session == nullptr) return 3;
  if (fuse_session_mount(session, options.mountpoint) != 0) {
    fuse_session_destroy(session);
    return 4;
  }
  if (hooks.Mounted) hooks.Mounted();
  const int result = Serve(session, options.foreground != 0, options.singlethread != 0,
                           options.clone_fd, options.max_idle_threads, options.max_threads);
  if (hooks.LoopEnded) hooks.LoopEnded();
  if (hooks.KeepMount && hooks.KeepMount()) LetGoWithoutUnmount(session);
  fuse_session_unmount(session);
  fuse_session_destroy(session);
  return result;
}

int FuseSession::Serve(fuse_session* session, bool foreground, bool singleThread, int cloneFd,
                       unsigned maxIdleThreads, unsigned maxThreads) {
  if (fuse_daemonize(foreground ? 1 : 0) != 0) return 5;
  if (fuse_set_signal_handlers(session) != 0) return 6;

  struct sigaction wake {};
  wake.sa_handler = IgnoreWake;
  // Without SA_RESTART: the loop's wait (a futex) would be restarted too.
  // The signal only ever goes to the loop's thread, which waits there only.
  sigemptyset(&wake.sa_mask);
  struct sigaction previousWake {};
  sigaction(kWakeSignal, &wake, &previousWake);
  {
    std::lock_guard lock(mutex_);
    session_ = session;
    loopThread_ = pthread_self();
    if (stopRequested_) fuse_session_exit(session);
  }

  int result = 0;
  if (singleThread) {
    result = fuse_session_loop(session);
  } else {
    fuse_loop_config* config = fuse_loop_cfg_create();
    if (config == nullptr) {
      result = 7;
    } else {
      fuse_loop_cfg_set_clone_fd(config, static_cast<unsigned>(cloneFd));
      fuse_loop_cfg_set_idle_threads(config, maxIdleThreads);
      fuse_loop_cfg_set_max_threads(config, maxThreads);
      result = fuse_session_loop_mt(session, config);
      fuse_loop_cfg_destroy(config);
    }
  }
  if (result != 7 && (result != 0 || stopRequested_)) result = 8;

  std::jthread waker;
  {
    std::lock_guard lock(mutex_);
    session_ = nullptr;
    waker = std::move(waker_);
  }
  // Ends and joins the waker, if a stop started one.
  waker = std::jthread();
  sigaction(kWakeSignal, &previousWake, nullptr);
  fuse_remove_signal_handlers(session);
  return result;
}

void FuseSession::Stop() {
  std::lock_guard lock(mutex_);
  if (stopRequested_.exchange(true)) return;
  if (session_ == nullptr) return;
  fuse_session_exit(session_);
  // The loop's thread waits until a worker ends or a signal interrupts it;
  // it is woken until it has seen the exit.
  waker_ = std::jthread([this](std::stop_token stop) { WakeLoop(stop); });
}

void FuseSession::WakeLoop(std::stop_token stop) {
  using namespace std::chrono_literals;
  while (!stop.stop_requested()) {
    pthread_kill(loopThread_, kWakeSignal);
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace rackfs
