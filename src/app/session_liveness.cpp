#include "app/session_liveness.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

#include "app/service_notify.h"
#include "common/signal_mask.h"
#include "common/unique_fd.h"

namespace rackfs {

namespace {

constexpr std::chrono::milliseconds kFirstAnswerRetry{100};

}  // namespace

SessionLiveness::~SessionLiveness() {
  RequestStop();
  if (thread_.joinable()) thread_.join();
}

void SessionLiveness::Start(Probe probe, std::string status) {
  if (!ServiceNotify::Enabled()) return;
  Start(std::move(probe), std::move(status),
        std::chrono::microseconds(ServiceNotify::WatchdogMicroseconds()));
}

void SessionLiveness::Start(Probe probe, std::string status, std::chrono::microseconds watchdog) {
  if (thread_.joinable()) return;
  const ScopedSignalBlock stopSignals = BlockStopSignalsForNewThreads();
  thread_ = std::thread(&SessionLiveness::Run, this, std::move(probe), std::move(status), watchdog);
}

void SessionLiveness::RequestStop() {
  std::lock_guard lock(mutex_);
  stop_ = true;
  stopped_.notify_all();
}

void SessionLiveness::Run(Probe probe, std::string status, std::chrono::microseconds watchdog) {
  // A third of the interval: a ping a little late still comes in time.
  const auto pause = watchdog / 3;
  bool ready = false;
  std::unique_lock lock(mutex_);
  while (!stop_) {
    lock.unlock();
    const bool answered = probe();
    lock.lock();
    if (stop_) break;
    if (answered && !ready) {
      ready = true;
      ServiceNotify::Send("READY=1\nSTATUS=" + status);
      if (watchdog.count() == 0) break;
    } else if (answered) {
      ServiceNotify::Send("WATCHDOG=1");
    }
    // Until the first answer, the session is asked again soon.
    const std::chrono::microseconds wait = ready ? pause : kFirstAnswerRetry;
    stopped_.wait_for(lock, wait, [&] { return stop_; });
  }
}

bool SessionAnswers(const std::string& path) {
  // Opening the mount's root asks the session nothing; the forced statx
  // does, as a plain stat could be answered from the kernel's cache.
  const UniqueFd root(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.Valid()) return false;
  struct statx attributes {};
  return ::statx(root.Get(), "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS,
                 &attributes) == 0;
}

}  // namespace rackfs
