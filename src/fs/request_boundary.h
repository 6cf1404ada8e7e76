#pragma once

#include <cerrno>

#include "fs/served_filesystem.h"
#include "fuse/fuse_api.h"

namespace rackfs {

// The one boundary between libfuse and the handlers: runs one handler on
// the session's filesystem. The handler answers the request itself and
// returns 0 (it may also have handed it to a module, which answers it
// later), or returns a negated errno value that is answered here. Anything
// thrown answers EIO, so handlers answer as their last step.
template <typename Handler>
void Dispatch(fuse_req_t request, Handler&& handler) noexcept {
  try {
    auto* served = static_cast<ServedFilesystem*>(fuse_req_userdata(request));
    const int result = served == nullptr ? -EIO : handler(*served);
    if (result < 0) fuse_reply_err(request, -result);
  } catch (...) {
    fuse_reply_err(request, EIO);
  }
}

// What a request still waiting for its module when the session ends is
// answered.
inline constexpr int kSessionEnded = ECONNABORTED;

}  // namespace rackfs
