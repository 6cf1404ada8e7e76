#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fs/path_resolution.h"
#include "fuse/fuse_api.h"
#include "fuse/poll_handle.h"

namespace rackfs {

// What a request on a file asks of the file's module.
enum class FileOperation { Read, Write, Poll };

// A request waiting in its module's queue: what its answer needs once the
// module serves it, libfuse's records copied (they live only for the call
// that handed it over).
struct PendingRequest {
  // Who answers it: the module's thread that started it, or the caller's
  // interrupt while it still waited (see module_handoff.cpp).
  std::atomic<int> State{0};
  fuse_req_t Request = nullptr;
  TreeNode Node;
  fuse_file_info Open{};
  bool HasOpen = false;
  FileOperation Operation = FileOperation::Read;
  size_t Size = 0;  // a read's most
  off_t Offset = 0;
  std::string Bytes;  // a write's; keeps its room from one use to the next
  PollHandle Waiter;  // a poll's
};

// The records of the requests waiting in the module queues, reused: a
// queued request costs no allocation once as many have waited at once
// before. Bounded like the queues (by the callers' threads).
class PendingRequests {
 public:
  PendingRequests() = default;
  PendingRequests(const PendingRequests&) = delete;
  PendingRequests& operator=(const PendingRequests&) = delete;

  PendingRequest& Take();
  // Back to the pool; what it held (a poll's handle) goes.
  void Give(PendingRequest& record);

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<PendingRequest>> records_;
  std::vector<PendingRequest*> free_;
};

}  // namespace rackfs
