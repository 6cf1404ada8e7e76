#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace rackfs {

// Tells the service manager that the session answers, from a thread of its
// own that asks the session something and waits for the answer: READY=1
// (with STATUS=`status`) after the first answer, then WATCHDOG=1 after each
// answer, every third of the manager's watchdog interval. A session that
// stops answering leaves the thread waiting in its request and sends no
// more pings, which is what lets the manager tell a hung daemon from a
// busy one. Nothing runs when the manager does not listen.
class SessionLiveness {
 public:
  // `probe` asks the session once and says whether it answered; it must
  // not run on one of the session's own threads.
  using Probe = std::function<bool()>;

  SessionLiveness() = default;
  SessionLiveness(const SessionLiveness&) = delete;
  SessionLiveness& operator=(const SessionLiveness&) = delete;
  // Joins the thread: once the session is gone, its request returns.
  ~SessionLiveness();

  // Starts the thread when NOTIFY_SOCKET is set (the interval from
  // WATCHDOG_USEC, none without it: READY=1 only).
  void Start(Probe probe, std::string status);
  // The same with a given interval (0: READY=1 only), whatever the
  // environment says of the watchdog.
  void Start(Probe probe, std::string status, std::chrono::microseconds watchdog);
  // No more probes or pings; returns at once, even while a probe waits for
  // a session that no longer serves (the loop's end, before its teardown).
  void RequestStop();

 private:
  void Run(Probe probe, std::string status, std::chrono::microseconds watchdog);

  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread thread_;
};

// The probe of a mounted session at `path`: the attributes of its root,
// fetched anew from the session (never from the kernel's cache). True when
// it answered.
bool SessionAnswers(const std::string& path);

}  // namespace rackfs
