#pragma once

#ifndef FUSE_USE_VERSION
#define FUSE_USE_VERSION 314
#endif
#include <fuse_lowlevel.h>

#include <string>

namespace rackfs::sim {

// One libfuse low-level session from creation to unmount. SIGINT, SIGTERM
// and SIGHUP end the loop; the destructor removes the mount.
class FuseServer {
 public:
  // Throws std::runtime_error when libfuse refuses the session.
  FuseServer(const fuse_lowlevel_ops& operations, void* userData);
  ~FuseServer();
  FuseServer(const FuseServer&) = delete;
  FuseServer& operator=(const FuseServer&) = delete;

  // Throws std::runtime_error when the mount fails.
  void Mount(const std::string& mountPoint);
  // Serves requests on several threads until a signal or an unmount from
  // outside ends the session. The result is 0 after an unmount from
  // outside, the signal's number after a signal, or a negated errno value
  // when the session broke.
  int Serve();
  // Removes the mount now (also done by the destructor).
  void Unmount();

 private:
  fuse_session* session_ = nullptr;
  bool mounted_ = false;
  bool signalHandlers_ = false;
};

}  // namespace rackfs::sim
