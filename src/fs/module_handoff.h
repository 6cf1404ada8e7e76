#pragma once

#include <sys/types.h>

#include <cstddef>

#include "fs/path_resolution.h"
#include "fs/pending_requests.h"
#include "fs/served_filesystem.h"
#include "fuse/fuse_api.h"
#include "fuse/poll_handle.h"

namespace rackfs {

// A read, write or poll of a file, as libfuse hands it over.
struct FileRequest {
  FileOperation Operation = FileOperation::Read;
  size_t Size = 0;  // a read's most, a write's bytes
  off_t Offset = 0;
  const char* Bytes = nullptr;   // a write's, libfuse's for this call only
  PollHandle* Waiter = nullptr;  // a poll's, taken over
};

// Whether the request must wait for its module: a read, write or poll of a
// module's file that reaches the bus. A read of an analog output (its
// driver answers the values last written), a write the file refuses, a
// poll of a file that is never waited on, and the watchdog file need none.
bool NeedsModule(const RackFilesystem& fs, const TreeNode& node, FileOperation operation);

// Within Dispatch: serves a request on a file node and answers it. Here,
// when it needs no module or when its module is idle and quick; else it
// waits in its module's queue and is answered from the module's thread
// (ECONNABORTED when the session ends first). A caller interrupted while
// its request still waits there (a signal, a killed process: FUSE's
// interrupt) is answered EINTR at once, and its request never reaches the
// module. 0 once answered or handed over, or a negated errno value for
// Dispatch to answer.
int HandToModule(fuse_req_t request, ServedFilesystem& served, const TreeNode& node,
                 fuse_file_info* fi, const FileRequest& what);

}  // namespace rackfs
