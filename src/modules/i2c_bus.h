#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/unique_fd.h"

struct i2c_msg;
struct i2c_rdwr_ioctl_data;

namespace rackfs {

// One opened i2c-dev device. Every transfer is one I2C_RDWR request, so the
// messages of a transfer are one transaction on the adapter.
class I2cBus {
 public:
  // Opens the device read-write and asks the adapter for its functions;
  // raises BusError when it cannot be opened or is no I2C adapter.
  static std::unique_ptr<I2cBus> Create(const std::string& path);

  I2cBus() = default;  // a bus without descriptor: every transfer raises I2cStateError
  explicit I2cBus(UniqueFd fd);
  virtual ~I2cBus() = default;

  I2cBus(const I2cBus&) = delete;
  I2cBus& operator=(const I2cBus&) = delete;

  // Register write: one message, the register byte then the data bytes.
  void Write(uint16_t address, uint8_t reg, std::span<const uint8_t> data);
  // Plain read: one read message.
  void Read(uint16_t address, std::span<uint8_t> buffer);
  // Register read: a one-byte write of the register, then a read, in one request.
  void WriteRead(uint16_t address, uint8_t reg, std::span<uint8_t> buffer);

  // A register write that goes first in the same request as the operation
  // after it, joined by a repeated start: a module set up this way cannot
  // have restarted between its set-up and the operation.
  struct Preamble {
    uint8_t Register;
    std::span<const uint8_t> Data;
  };
  // The preamble, then the register write. A failure is described as the
  // register write alone would be.
  void Write(uint16_t address, const Preamble& preamble, uint8_t reg,
             std::span<const uint8_t> data);
  // The preamble, then the register read. A failure is described as the
  // register read alone would be.
  void WriteRead(uint16_t address, const Preamble& preamble, uint8_t reg,
                 std::span<uint8_t> buffer);
  // The preamble, then every register write, in one request (at most three
  // writes): a module set to several values at once takes all or none. A
  // failure is described as the first register write alone would be.
  using RegisterWrite = Preamble;
  void Write(uint16_t address, const Preamble& preamble, std::span<const RegisterWrite> writes);

  // The descriptor; raises I2cStateError when the bus has none.
  int FileDescriptor() const;

 protected:
  // Carries out one combined request. Returns the message count, or a negated
  // errno value.
  // The production path is ioctl(I2C_RDWR) on the descriptor and raises
  // I2cStateError when there is none; a simulated bus overrides it and needs
  // no descriptor.
  virtual int Transfer(i2c_rdwr_ioctl_data& request);

 private:
  // Sends the messages as one request: 0, or the errno of the failure.
  int Submit(std::span<i2c_msg> messages);
  // Sets the register pointer and reads from it in one request, after
  // `first` when there is one.
  void SetRegisterAndRead(const i2c_msg* first, uint16_t address, uint8_t reg,
                          std::span<uint8_t> buffer);
  [[noreturn]] static void RaiseTransferError(int error, std::string_view description);

  std::optional<UniqueFd> fd_;
};

}  // namespace rackfs
