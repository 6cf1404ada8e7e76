#pragma once

namespace rackfs {

// Runs `handler` on an ordinary thread, never in signal context, for every
// SIGINT and SIGQUIT the process receives. Both signals are blocked in the
// calling thread, so call this before any other thread starts: every thread
// started later inherits the mask and only the dispatcher thread receives
// them. After the handler returns, the disposition in force before this call
// is restored and the signal is raised again, so by default the process ends
// by it. A signal that is ignored at the time of the call stays ignored.
void InstallInterruptHandler(void (*handler)());

// Blocks until no delivery is being handled. A delivery whose signal ends the
// process never returns here; the caller is kept from exiting first.
void WaitForInterruptHandling();

}  // namespace rackfs
