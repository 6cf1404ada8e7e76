#include "sim/server/caller_memory.h"

#include <sys/uio.h>

#include <cerrno>

namespace rackfs::sim {

namespace {

// A short copy means part of the range is not mapped: as the kernel's own
// copy from user memory, that is a bad address.
int Outcome(ssize_t copied, size_t wanted) {
  if (copied == static_cast<ssize_t>(wanted)) return 0;
  if (copied >= 0) return EFAULT;
  return errno == EFAULT ? EFAULT : errno;
}

}  // namespace

int CallerMemory::Read(uint64_t address, std::span<uint8_t> into) const {
  return ReadRaw(address, std::as_writable_bytes(into));
}

int CallerMemory::Write(uint64_t address, std::span<const uint8_t> from) const {
  return WriteRaw(address, std::as_bytes(from));
}

int CallerMemory::ReadRaw(uint64_t address, std::span<std::byte> into) const {
  if (into.empty()) return 0;
  if (address == 0) return EFAULT;
  iovec local{into.data(), into.size()};
  iovec remote{reinterpret_cast<void*>(address), into.size()};
  return Outcome(::process_vm_readv(thread_, &local, 1, &remote, 1, 0), into.size());
}

int CallerMemory::WriteRaw(uint64_t address, std::span<const std::byte> from) const {
  if (from.empty()) return 0;
  if (address == 0) return EFAULT;
  iovec local{const_cast<std::byte*>(from.data()), from.size()};
  iovec remote{reinterpret_cast<void*>(address), from.size()};
  return Outcome(::process_vm_writev(thread_, &local, 1, &remote, 1, 0), from.size());
}

}  // namespace rackfs::sim
