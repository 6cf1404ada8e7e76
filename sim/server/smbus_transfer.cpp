/*
 * Builds one or two I2C messages for an SMBus request, runs them as a single bus transfer and
 * copies what was read back into the caller's data. The first switch shapes the messages and
 * refuses bad sizes before the bus is touched; the second unpacks the input, and only after a
 * complete transfer.
 */
#include "sim/server/smbus_transfer.h"

#include <array>
#include <cerrno>
#include <cstring>

namespace rackfs::sim {

namespace {

i2c_msg Message(uint16_t address, uint16_t flags, uint8_t* buffer, uint16_t length) {
  i2c_msg message{};
  message.addr = address;
  message.flags = flags;
  message.len = length;
  message.buf = buffer;
  return message;
}

}  // namespace

int SmbusTransfer(SimBus& bus, uint16_t address, uint8_t readWrite, uint8_t command, uint32_t size,
                  i2c_smbus_data* data) {
  const bool read = readWrite == I2C_SMBUS_READ;
  // Command byte plus the largest block and its count byte.
  std::array<uint8_t, I2C_SMBUS_BLOCK_MAX + 3> out{};
  std::array<uint8_t, I2C_SMBUS_BLOCK_MAX + 2> in{};
  std::array<i2c_msg, 2> messages{};
  size_t count = 2;
  out[0] = command;
  // The starting shape is a write of the command byte followed by a read. The cases fill in
  // lengths, and a count of 1 drops the second message.
  messages[0] = Message(address, 0, out.data(), 1);
  messages[1] = Message(address, I2C_M_RD, in.data(), 0);

  switch (size) {
    case I2C_SMBUS_QUICK:
      // A quick request is the address alone; its one bit of data is the read/write direction.
      messages[0] = Message(address, read ? I2C_M_RD : 0, nullptr, 0);
      count = 1;
      break;
    case I2C_SMBUS_BYTE:
      // A byte read sends no command. A byte write keeps the preset message, where the command is
      // the byte sent.
      if (read) messages[0] = Message(address, I2C_M_RD, in.data(), 1);
      count = 1;
      break;
    case I2C_SMBUS_BYTE_DATA:
      if (read) {
        messages[1].len = 1;
      } else {
        out[1] = data->byte;
        messages[0].len = 2;
        count = 1;
      }
      break;
    case I2C_SMBUS_WORD_DATA:
      if (read) {
        messages[1].len = 2;
      } else {
        // The low byte goes first: 0x1234 is sent as 0x34, 0x12.
        out[1] = static_cast<uint8_t>(data->word & 0xFF);
        out[2] = static_cast<uint8_t>(data->word >> 8);
        messages[0].len = 3;
        count = 1;
      }
      break;
    case I2C_SMBUS_PROC_CALL:
      out[1] = static_cast<uint8_t>(data->word & 0xFF);
      out[2] = static_cast<uint8_t>(data->word >> 8);
      messages[0].len = 3;
      messages[1].len = 2;
      break;
    case I2C_SMBUS_BLOCK_DATA:
      if (read) return -EOPNOTSUPP;
      // Must come before the copy, as the output buffer has room for no more than the largest
      // block.
      if (data->block[0] > I2C_SMBUS_BLOCK_MAX) return -EINVAL;
      // The count byte is sent as well: a block of 3 copies 4 bytes, and the message is 5 long
      // with the command.
      std::memcpy(&out[1], &data->block[0], data->block[0] + 1u);
      messages[0].len = static_cast<uint16_t>(data->block[0] + 2);
      count = 1;
      break;
    case I2C_SMBUS_I2C_BLOCK_DATA:
      if (data->block[0] > I2C_SMBUS_BLOCK_MAX) return -EINVAL;
      if (read) {
        // The caller puts the number of bytes wanted in block[0].
        messages[1].len = data->block[0];
      } else {
        std::memcpy(&out[1], &data->block[1], data->block[0]);
        // Here the count is not sent, so a block of 3 makes a message of 4.
        messages[0].len = static_cast<uint16_t>(data->block[0] + 1);
        count = 1;
      }
      break;
    default:
      return -EOPNOTSUPP;
  }

  const int result = bus.Transfer(messages.data(), count);
  if (result < 0) return result;
  if (static_cast<size_t>(result) != count) return -EIO;

  if (read || size == I2C_SMBUS_PROC_CALL) {
    switch (size) {
      case I2C_SMBUS_BYTE:
      case I2C_SMBUS_BYTE_DATA:
        data->byte = in[0];
        break;
      case I2C_SMBUS_WORD_DATA:
      case I2C_SMBUS_PROC_CALL:
        data->word = static_cast<uint16_t>(in[0] | (in[1] << 8));
        break;
      case I2C_SMBUS_I2C_BLOCK_DATA:
        std::memcpy(&data->block[1], in.data(), data->block[0]);
        break;
      default:
        break;
    }
  }
  return 0;
}

}  // namespace rackfs::sim
