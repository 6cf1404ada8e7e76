#pragma once

#include <cstddef>

#include "fs/open_files.h"
#include "fs/path_resolution.h"
#include "fs/rack_filesystem.h"
#include "fuse/fuse_api.h"
#include "fuse/poll_handle.h"

namespace rackfs {

// A digital module's events.txt (--events): every open file description is
// a stream of its own, from the open on.

// The open's stream and its module's sampling while it is open.
void OpenEventStream(RackFilesystem& fs, const TreeNode& node, OpenFile& file);
// The release's: the stream leaves its module.
void CloseEventStream(RackFilesystem& fs, OpenFile& file);

// Answers the read itself: with the queued lines, or, with none queued,
// later, from whichever thread brings the next line (no thread waits for
// it here); at once with EAGAIN for O_NONBLOCK in `flags`; with EINTR when
// the reader is interrupted; with the end of the file once the daemon
// stops. Returns 0, or a negated errno value for the caller to answer.
int ReadEvents(fuse_req_t request, OpenFile* file, size_t size, int flags);

// POLLIN while a line is queued (or the stream has ended); the waiter is
// woken by the next line.
void PollEvents(OpenFile* file, PollHandle waiter, unsigned& revents);

}  // namespace rackfs
