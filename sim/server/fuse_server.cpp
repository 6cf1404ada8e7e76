#include "sim/server/fuse_server.h"

#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace rackfs::sim {

namespace {

// The options the mount is made with. Permission checks are left to the
// kernel (default_permissions), which the modes of the files then govern;
// as root the files are open to every user, as a device node can be.
std::vector<std::string> MountOptions() {
  std::string options = "default_permissions,fsname=rackfs-sim,subtype=rackfs-sim";
  if (::getuid() == 0) options += ",allow_other";
  return {"rackfs-sim", "-o", options};
}

}  // namespace

FuseServer::FuseServer(const fuse_lowlevel_ops& operations, void* userData) {
  std::vector<std::string> options = MountOptions();
  std::vector<char*> argv;
  for (std::string& option : options) argv.push_back(option.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  session_ = fuse_session_new(&args, &operations, sizeof operations, userData);
  fuse_opt_free_args(&args);
  if (session_ == nullptr) throw std::runtime_error("libfuse refused to create a session");
  if (fuse_set_signal_handlers(session_) != 0) {
    fuse_session_destroy(session_);
    throw std::runtime_error("cannot install the signal handlers");
  }
  signalHandlers_ = true;
}

FuseServer::~FuseServer() {
  Unmount();
  if (signalHandlers_) fuse_remove_signal_handlers(session_);
  fuse_session_destroy(session_);
}

void FuseServer::Mount(const std::string& mountPoint) {
  if (fuse_session_mount(session_, mountPoint.c_str()) != 0) {
    throw std::runtime_error("cannot mount at " + mountPoint);
  }
  mounted_ = true;
}

int FuseServer::Serve() {
  const std::unique_ptr<fuse_loop_config, decltype(&fuse_loop_cfg_destroy)> config(
      fuse_loop_cfg_create(), &fuse_loop_cfg_destroy);
  if (config == nullptr) throw std::runtime_error("cannot configure the request loop");
  return fuse_session_loop_mt(session_, config.get());
}

void FuseServer::Unmount() {
  if (!mounted_) return;
  fuse_session_unmount(session_);
  mounted_ = false;
}

}  // namespace rackfs::sim
