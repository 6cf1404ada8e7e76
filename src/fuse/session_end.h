#pragma once

namespace rackfs::LibFuse {

// Makes the session that libfuse's main function runs the one that
// RequestSessionEnd ends. Called once its mount is in place, from the
// filesystem's init, on one of libfuse's threads.
void AdoptSession();

// Asks the adopted session to end, from any thread: its loop stops and
// libfuse's main function returns, unmounting by itself what is still
// mounted. Without an adopted session, nothing happens. May be repeated.
void RequestSessionEnd();

// Called by the thread that runs the session loop, before it starts.
void NoteLoopThread();

}  // namespace rackfs::LibFuse
