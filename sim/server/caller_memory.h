#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>

namespace rackfs::sim {

// The memory of the thread that made a filesystem request. An ioctl on the
// bus files reaches the server with the caller's raw pointer and no data
// (the request numbers of i2c-dev carry no size), so the server copies the
// records in and out itself. Results are 0 or an errno value: EFAULT when
// the range is not wholly the caller's.
class CallerMemory {
 public:
  explicit CallerMemory(pid_t thread) : thread_(thread) {}

  int Read(uint64_t address, std::span<uint8_t> into) const;
  int Write(uint64_t address, std::span<const uint8_t> from) const;

  template <typename Record>
  int ReadRecord(uint64_t address, Record& record) const {
    return ReadRaw(address, std::as_writable_bytes(std::span(&record, 1)));
  }
  template <typename Record>
  int WriteRecord(uint64_t address, const Record& record) const {
    return WriteRaw(address, std::as_bytes(std::span(&record, 1)));
  }

 private:
  int ReadRaw(uint64_t address, std::span<std::byte> into) const;
  int WriteRaw(uint64_t address, std::span<const std::byte> from) const;

  pid_t thread_;
};

}  // namespace rackfs::sim
