#pragma once

namespace rackfs {
class FuseSession;
}

namespace rackfs::LibFuse {

// Makes `session` the one that RequestSessionEnd ends, or none (null).
// Called by the thread that runs it, before Run and after Run returns.
void AdoptSession(FuseSession* session);

// Asks the adopted session to end, from any thread (not from a signal
// handler): its loop stops and the session unmounts by itself what is
// still mounted. A request before the session mounts ends it as soon as it
// is mounted. Without an adopted session, nothing happens. May be repeated.
void RequestSessionEnd();

}  // namespace rackfs::LibFuse
