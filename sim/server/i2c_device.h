#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "sim/server/caller_memory.h"
#include "sim/sim_bus.h"

namespace rackfs::sim {

// What one open of a bus file remembers, as an i2c-dev client does: the
// device address that plain read and write (and SMBus requests) go to.
struct I2cClient {
  std::atomic<uint16_t> Address{0};
};

// One simulated bus presented the way the kernel's i2c-dev presents an
// adapter: the same requests, the same limits and the same error numbers,
// so that the daemon and the stock tools cannot tell the difference.
// Results are >= 0 on success or a negated errno value.
class I2cDevice {
 public:
  static constexpr uint32_t kMaxMessages = 42;
  static constexpr uint16_t kMaxMessageLength = 8192;
  // Plain I2C, and the SMBus requests that SmbusTransfer emulates.
  static uint64_t Functionality();

  // Whether a request copies records to or from the caller: the others
  // carry everything in their argument.
  static bool UsesCallerMemory(unsigned int request);

  explicit I2cDevice(SimBus& bus) : bus_(bus) {}

  int Ioctl(I2cClient& client, unsigned int request, uint64_t argument, const CallerMemory& caller);
  // read(2) and write(2) on the open file: one message to the client's
  // address, at most 8192 bytes (a longer request is cut, as i2c-dev does).
  int Read(const I2cClient& client, std::span<uint8_t> into);
  int Write(const I2cClient& client, std::span<const uint8_t> from);

 private:
  int ReadWrite(uint64_t argument, const CallerMemory& caller);
  int Smbus(const I2cClient& client, uint64_t argument, const CallerMemory& caller);

  SimBus& bus_;
};

}  // namespace rackfs::sim
