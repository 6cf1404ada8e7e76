#pragma once

#ifndef FUSE_USE_VERSION
#define FUSE_USE_VERSION 314
#endif
#include <fuse_lowlevel.h>
#include <sys/stat.h>

#include <array>
#include <ctime>
#include <memory>

#include "sim/rack.h"
#include "sim/server/i2c_device.h"
#include "sim/server/open_files.h"

namespace rackfs::sim {

// The server's mount: one regular file per bus ("i2c-1", "i2c-2", "i2c-3")
// that behaves as an i2c-dev device file, and "control", which takes
// command lines that change the rack and reads back what the rack holds.
// Bus files are regular files on purpose: with a character-device mode the
// kernel would send open to a device driver instead of to this server.
class DeviceFilesystem {
 public:
  struct Options {
    bool Verbose = false;
  };

  DeviceFilesystem(Rack& rack, Options options);

  // The operations table for fuse_session_new; the user data is `this`.
  static const fuse_lowlevel_ops& Operations();

 private:
  enum Inode : fuse_ino_t { kRoot = 1, kBus1, kBus2, kBus3, kControl };

  static DeviceFilesystem& Of(fuse_req_t req);
  static int BusOf(fuse_ino_t inode);

  bool Attributes(fuse_ino_t inode, struct stat& attributes) const;

  void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name);
  void Getattr(fuse_req_t req, fuse_ino_t inode);
  void Readdir(fuse_req_t req, fuse_ino_t inode, size_t size, off_t offset);
  void Open(fuse_req_t req, fuse_ino_t inode, fuse_file_info* fi);
  void Read(fuse_req_t req, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info* fi);
  void Write(fuse_req_t req, fuse_ino_t inode, const char* buffer, size_t size, fuse_file_info* fi);
  void Ioctl(fuse_req_t req, fuse_ino_t inode, unsigned int request, void* argument,
             fuse_file_info* fi, unsigned flags);
  void Release(fuse_req_t req, fuse_file_info* fi);

  int ApplyControl(std::string_view text);

  Rack& rack_;
  const Options options_;
  std::array<std::unique_ptr<I2cDevice>, 3> devices_;
  OpenFiles openFiles_;
  const timespec started_;
  const uid_t uid_;
  const gid_t gid_;
};

}  // namespace rackfs::sim
