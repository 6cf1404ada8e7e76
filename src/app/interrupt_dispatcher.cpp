#include "app/interrupt_dispatcher.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/no_destructor.h"

namespace rackfs {

namespace {

constexpr int kInterrupts[] = {SIGINT, SIGQUIT};
constexpr int kStops[] = {SIGTERM, SIGHUP};

struct Dispatcher {
  void (*interrupt)() = nullptr;
  void (*stop)() = nullptr;
  sigset_t signals{};
  struct sigaction previousInt {};
  struct sigaction previousQuit {};

  std::mutex mutex;
  std::condition_variable idle;
  int inFlight = 0;
  // Deliveries are handled one at a time: a second signal must not end the
  // process while the first delivery is still unmounting and reporting.
  std::mutex handling;
};

Dispatcher& TheDispatcher() {
  static NoDestructor<Dispatcher> dispatcher;
  return dispatcher.Get();
}

void HandleDelivery(int signal) {
  Dispatcher& d = TheDispatcher();
  {
    std::lock_guard serial(d.handling);
    if (signal == SIGTERM || signal == SIGHUP) {
      d.stop();
    } else {
      d.interrupt();
      sigaction(signal, signal == SIGINT ? &d.previousInt : &d.previousQuit, nullptr);
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, signal);
      pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
      raise(signal);  // with the default disposition the process ends here
      pthread_sigmask(SIG_BLOCK, &one, nullptr);
    }
  }
  std::lock_guard lock(d.mutex);
  if (--d.inFlight == 0) d.idle.notify_all();
}

void DispatchLoop() {
  Dispatcher& d = TheDispatcher();
  for (;;) {
    int signal = 0;
    if (sigwait(&d.signals, &signal) != 0) continue;
    {
      std::lock_guard lock(d.mutex);
      ++d.inFlight;
    }
    // One thread per delivery, detached: it either ends the process by the
    // signal or finishes on its own.
    std::thread(HandleDelivery, signal).detach();
  }
}

bool Ignored(int signal) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  return current.sa_handler == SIG_IGN;
}

}  // namespace

void InstallSignalHandlers(void (*interrupt)(), void (*stop)()) {
  Dispatcher& d = TheDispatcher();
  d.interrupt = interrupt;
  d.stop = stop;
  sigemptyset(&d.signals);
  sigaction(SIGINT, nullptr, &d.previousInt);
  sigaction(SIGQUIT, nullptr, &d.previousQuit);
  for (const int signal : kInterrupts) {
    if (!Ignored(signal)) sigaddset(&d.signals, signal);
  }
  // libfuse would install its own handlers for these once mounted; blocked
  // in every thread, they reach only the dispatcher, at any moment.
  for (const int signal : kStops) {
    if (!Ignored(signal)) sigaddset(&d.signals, signal);
  }
  if (sigisemptyset(&d.signals)) return;
  pthread_sigmask(SIG_BLOCK, &d.signals, nullptr);
  // The dispatcher waits for the whole life of the process and must not keep
  // it alive, so it is detached.
  std::thread(DispatchLoop).detach();
}

void WaitForInterruptHandling() {
  Dispatcher& d = TheDispatcher();
  std::unique_lock lock(d.mutex);
  d.idle.wait(lock, [&] { return d.inFlight == 0; });
}

}  // namespace rackfs
