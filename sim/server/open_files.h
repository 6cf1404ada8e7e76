#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "sim/server/i2c_device.h"

namespace rackfs::sim {

// The state of one open of a file in the server's mount.
struct OpenFile {
  // Bus files: 1 to 3. The control file: 0.
  int Bus = 0;
  I2cClient Client;
  // Control file: the rack as it was at open time, so a reader that reads
  // in pieces sees one consistent text.
  std::string Snapshot;
};

// Open files by the handle given to the kernel. Requests on one handle may
// run on several threads at once, and shared ownership keeps an entry alive
// for a request that is still running when the release arrives.
class OpenFiles {
 public:
  uint64_t Add(std::shared_ptr<OpenFile> file);
  std::shared_ptr<OpenFile> Find(uint64_t handle) const;
  void Remove(uint64_t handle);

 private:
  mutable std::mutex mutex_;
  uint64_t next_ = 1;
  std::unordered_map<uint64_t, std::shared_ptr<OpenFile>> files_;
};

}  // namespace rackfs::sim
