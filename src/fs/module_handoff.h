#pragma once

#include <utility>

#include "fs/path_resolution.h"
#include "fs/request_boundary.h"
#include "fs/served_filesystem.h"
#include "fuse/fuse_api.h"

namespace rackfs {

// Whether a request on the node must wait for its module: a read, write or
// poll of a module's file that reaches the bus. A read of an analog output
// (its driver answers the value it keeps), a poll of a file that is never
// waited on, and the watchdog file need none.
enum class FileRequest { Read, Write, Poll };
bool NeedsModule(const RackFilesystem& fs, const TreeNode& node, FileRequest request);

// Within Dispatch: serves a request on a file node. `answer(served, node,
// fi)` answers the request and returns 0, or returns a negated errno value
// (answered by Dispatch). It runs here when the request needs no module, or
// when its module is idle and quick; else on the module's thread, on copies
// of the node and of libfuse's record of the open file (null when there was
// none), as libfuse's lives only for this call.
template <typename Answer>
int HandToModule(fuse_req_t request, ServedFilesystem& served, const TreeNode& node,
                 FileRequest kind, fuse_file_info* fi, Answer answer) {
  if (!NeedsModule(served.Files, node, kind)) return answer(served, node, fi);
  int result = 0;
  if (served.Queues.TryServeHere(node.KindOfModule, node.Module,
                                 [&] { result = answer(served, node, fi); })) {
    return result;
  }
  fuse_file_info open = fi != nullptr ? *fi : fuse_file_info{};
  const bool hasOpen = fi != nullptr;
  served.Queues.Submit(
      node.KindOfModule, node.Module,
      [request, &served, node, open, hasOpen, answer = std::move(answer)](bool serve) mutable {
        Dispatch(request, [&](ServedFilesystem&) {
          if (!serve) return -kSessionEnded;
          return answer(served, node, hasOpen ? &open : nullptr);
        });
      });
  return 0;
}

}  // namespace rackfs
