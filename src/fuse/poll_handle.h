#pragma once

#include <memory>

#include "fuse/fuse_api.h"

namespace rackfs {

// Owns one of libfuse's poll handles: the kernel's token for the waiters of
// one open file. A handle wakes them at most once; it is destroyed whether
// it was used or not.
class PollHandle {
 public:
  PollHandle() = default;
  explicit PollHandle(fuse_pollhandle* handle) : handle_(handle) {}

  explicit operator bool() const { return handle_ != nullptr; }

  // Wakes the waiters and lets the handle go. No effect without a handle.
  void Notify() {
    if (handle_) fuse_notify_poll(handle_.get());
    handle_.reset();
  }
  void Reset(fuse_pollhandle* handle = nullptr) { handle_.reset(handle); }

 private:
  struct Destroy {
    void operator()(fuse_pollhandle* handle) const { fuse_pollhandle_destroy(handle); }
  };
  std::unique_ptr<fuse_pollhandle, Destroy> handle_;
};

}  // namespace rackfs
