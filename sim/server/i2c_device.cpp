/*
 * Carries out i2c-dev requests on a simulated bus: ioctls, and plain reads and writes that become
 * one message each. I2C_SLAVE stores an address in the I2cClient, which later SMBus, read and
 * write calls use, while I2C_RDWR messages bring their own. Records and buffers behind pointers
 * are copied in through CallerMemory, worked on locally and copied back only after the transfer
 * succeeds. Failures are returned as negated errno values, so CallerMemory's positive ones change
 * sign on the way out.
 */
#include "sim/server/i2c_device.h"

#include <cerrno>
#include <vector>

#include "modules/i2c_records.h"
#include "sim/server/smbus_transfer.h"

namespace rackfs::sim {

namespace {

// The size field of an SMBus request names a kind of transaction, not a number of bytes.
bool KnownSmbusSize(uint32_t size) {
  switch (size) {
    case I2C_SMBUS_QUICK:
    case I2C_SMBUS_BYTE:
    case I2C_SMBUS_BYTE_DATA:
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL:
    case I2C_SMBUS_BLOCK_DATA:
    case I2C_SMBUS_I2C_BLOCK_BROKEN:
    case I2C_SMBUS_I2C_BLOCK_DATA:
    case I2C_SMBUS_BLOCK_PROC_CALL:
      return true;
    default:
      return false;
  }
}

// Pointers found in copied records belong to the caller's address space. They are carried as
// integers for CallerMemory and must not be dereferenced here.
uint64_t Pointer(const void* pointer) {
  return reinterpret_cast<uintptr_t>(pointer);
}

}  // namespace

uint64_t I2cDevice::Functionality() {
  return I2C_FUNC_I2C | I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA |
         I2C_FUNC_SMBUS_WORD_DATA | I2C_FUNC_SMBUS_PROC_CALL | I2C_FUNC_SMBUS_WRITE_BLOCK_DATA |
         I2C_FUNC_SMBUS_I2C_BLOCK;
}

// Must be kept in step with Ioctl: the filesystem uses it to turn away callers whose memory it
// cannot reach. The I2C_SLAVE requests are absent because their argument is the address itself.
bool I2cDevice::UsesCallerMemory(unsigned int request) {
  return request == I2C_FUNCS || request == I2C_RDWR || request == I2C_SMBUS;
}

int I2cDevice::Ioctl(I2cClient& client, unsigned int request, uint64_t argument,
                     const CallerMemory& caller) {
  switch (request) {
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE:
      // The argument is the address itself. No kernel driver ever holds an
      // address here, so the plain request is never refused as busy.
      if (argument > 0x7F) return -EINVAL;
      // The range test has to precede this cast, which would turn 0x10050 into the valid-looking
      // 0x0050.
      client.address = static_cast<uint16_t>(argument);
      return 0;
    case I2C_FUNCS: {
      // i2c-dev writes an unsigned long.
      const unsigned long functionality = Functionality();
      return -caller.WriteRecord(argument, functionality);
    }
    case I2C_RDWR:
      return ReadWrite(argument, caller);
    case I2C_SMBUS:
      return Smbus(client, argument, caller);
    default:
      return -ENOTTY;
  }
}

int I2cDevice::ReadWrite(uint64_t argument, const CallerMemory& caller) {
  i2c_rdwr_ioctl_data request{};
  if (const int error = caller.ReadRecord(argument, request); error != 0) return -error;
  if (request.msgs == nullptr || request.nmsgs == 0) return -EINVAL;
  // The count comes from the caller, so it is bounded before it sizes an allocation.
  if (request.nmsgs > kMaxMessages) return -EINVAL;

  std::vector<i2c_msg> messages(request.nmsgs);
  const auto messageBytes = std::as_writable_bytes(std::span(messages));
  if (const int error = caller.Read(
          Pointer(request.msgs),
          std::span(reinterpret_cast<uint8_t*>(messageBytes.data()), messageBytes.size()));
      error != 0) {
    return -error;
  }

  // Every buffer is copied in before the bus is touched, read buffers too,
  // so a bad pointer anywhere fails the request without any traffic.
  std::vector<std::vector<uint8_t>> buffers(messages.size());
  // Keeps the caller's addresses, since each buf is about to be redirected to a local buffer and
  // the results must still find their way back.
  std::vector<uint64_t> callerBuffers(messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].len > kMaxMessageLength) return -EINVAL;
    callerBuffers[i] = Pointer(messages[i].buf);
    buffers[i].resize(messages[i].len);
    if (const int error = caller.Read(callerBuffers[i], buffers[i]); error != 0) return -error;
    messages[i].buf = buffers[i].empty() ? nullptr : buffers[i].data();
  }

  const int result = bus_.Transfer(messages.data(), messages.size());
  if (result < 0) return result;
  for (size_t i = 0; i < messages.size(); ++i) {
    // Only read messages have new content. An error while copying back is reported although the
    // transfer has already taken place.
    if ((messages[i].flags & I2C_M_RD) == 0) continue;
    if (const int error = caller.Write(callerBuffers[i], buffers[i]); error != 0) return -error;
  }
  return result;
}

int I2cDevice::Smbus(const I2cClient& client, uint64_t argument, const CallerMemory& caller) {
  i2c_smbus_ioctl_data request{};
  if (const int error = caller.ReadRecord(argument, request); error != 0) return -error;
  if (!KnownSmbusSize(request.size)) return -EINVAL;
  if (request.read_write != I2C_SMBUS_READ && request.read_write != I2C_SMBUS_WRITE) {
    return -EINVAL;
  }
  const uint16_t address = client.address;
  const bool read = request.read_write == I2C_SMBUS_READ;
  uint32_t size = request.size;
  // These two carry no data block: a quick command consists of the read/write bit alone, and a
  // byte write sends the command byte. The data pointer is therefore not examined and may be null.
  if (size == I2C_SMBUS_QUICK || (size == I2C_SMBUS_BYTE && !read)) {
    return SmbusTransfer(bus_, address, request.read_write, request.command, size, nullptr);
  }
  if (request.data == nullptr) return -EINVAL;

  // Only as many bytes of the caller's union as the request uses are
  // touched, as i2c-dev does.
  i2c_smbus_data data{};
  // Starts at the full union of 34 bytes for the block kinds and shrinks to 1 for a byte or 2 for
  // a word.
  size_t dataSize = sizeof data;
  if (size == I2C_SMBUS_BYTE || size == I2C_SMBUS_BYTE_DATA) {
    dataSize = sizeof data.byte;
  } else if (size == I2C_SMBUS_WORD_DATA || size == I2C_SMBUS_PROC_CALL) {
    dataSize = sizeof data.word;
  }
  const std::span dataBytes(reinterpret_cast<uint8_t*>(&data), dataSize);
  const uint64_t callerData = Pointer(request.data);
  // Some reads need input as well: process calls send data before they receive, and an I2C block
  // read takes the wanted length from block[0].
  const bool copiesIn = !read || size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_PROC_CALL ||
                        size == I2C_SMBUS_I2C_BLOCK_DATA;
  if (copiesIn) {
    if (const int error = caller.Read(callerData, dataBytes); error != 0) return -error;
  }
  // The older form of the block read has no length from the caller, so it is not copied in above
  // and asks for the maximum of 32 bytes. From here on it is handled as the ordinary I2C block
  // kind.
  if (size == I2C_SMBUS_I2C_BLOCK_BROKEN) {
    size = I2C_SMBUS_I2C_BLOCK_DATA;
    if (read) data.block[0] = I2C_SMBUS_BLOCK_MAX;
  }
  const int result = SmbusTransfer(bus_, address, request.read_write, request.command, size, &data);
  if (result < 0) return result;
  // The same span is used as for copying in, so a byte read changes one byte of the caller's union
  // and leaves the rest alone.
  if (read || size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_PROC_CALL) {
    if (const int error = caller.Write(callerData, dataBytes); error != 0) return -error;
  }
  return 0;
}

// A message succeeds or fails as a whole, so success reports the full length after the cut to one
// message.
int I2cDevice::Read(const I2cClient& client, std::span<uint8_t> into) {
  if (into.size() > kMaxMessageLength) into = into.first(kMaxMessageLength);
  i2c_msg message{};
  message.addr = client.address;
  message.flags = I2C_M_RD;
  message.len = static_cast<uint16_t>(into.size());
  message.buf = into.empty() ? nullptr : into.data();
  const int result = bus_.Transfer(&message, 1);
  return result < 0 ? result : static_cast<int>(into.size());
}

int I2cDevice::Write(const I2cClient& client, std::span<const uint8_t> from) {
  // Bytes beyond the limit are not sent, and the smaller return value tells the caller how many
  // were taken.
  if (from.size() > kMaxMessageLength) from = from.first(kMaxMessageLength);
  // The bus fills read messages in place, so a write message gets a buffer
  // of its own rather than the caller's constant bytes.
  std::vector<uint8_t> bytes(from.begin(), from.end());
  i2c_msg message{};
  message.addr = client.address;
  message.flags = 0;
  message.len = static_cast<uint16_t>(bytes.size());
  message.buf = bytes.empty() ? nullptr : bytes.data();
  const int result = bus_.Transfer(&message, 1);
  return result < 0 ? result : static_cast<int>(bytes.size());
}

}  // namespace rackfs::sim
