#pragma once

namespace rackfs {

// Runs the daemon's signal handlers on ordinary threads, never in signal
// context: `interrupt` for every SIGINT and SIGQUIT, `stop` for every
// SIGTERM and SIGHUP, one delivery at a time. The four signals are blocked
// in the calling thread, so call this first thing, before any other thread
// starts: every thread started later (libfuse's too) inherits the mask and
// only the dispatcher receives them. After `interrupt` returns, the
// disposition in force before this call is restored and the signal is
// raised again, so by default the process ends by it; `stop` ends the
// process itself. A signal that is ignored at the time of the call stays
// ignored.
void InstallSignalHandlers(void (*interrupt)(), void (*stop)());

// Blocks until no delivery is being handled. A delivery whose signal ends the
// process never returns here; the caller is kept from exiting first.
void WaitForInterruptHandling();

}  // namespace rackfs
