/*
 * Builds i2c_msg arrays for tests and keeps their data alive. Buffers and messages are parallel
 * vectors, so index i means the same message in both.
 */
#pragma once

#include <linux/i2c.h>

#include <cstdint>
#include <vector>

namespace rackfs::sim::testing {

// Owns the buffers of a request built message by message.
class Request {
 public:
  Request& Write(uint16_t address, std::vector<uint8_t> bytes) {
    buffers_.push_back(std::move(bytes));
    Add(address, 0);
    return *this;
  }
  Request& Read(uint16_t address, uint16_t length) {
    buffers_.emplace_back(length, 0xEE);
    Add(address, I2C_M_RD);
    return *this;
  }
  // Fetch the array after the last message is added: adding more may move it, and buffer pointers
  // are only set here.
  i2c_msg* Messages() {
    for (size_t i = 0; i < messages_.size(); ++i) {
      messages_[i].buf = buffers_[i].empty() ? nullptr : buffers_[i].data();
    }
    return messages_.data();
  }
  size_t Count() const { return messages_.size(); }
  const std::vector<uint8_t>& Bytes(size_t message) const { return buffers_[message]; }

 private:
  // Takes the length from the last buffer, so the buffer must be pushed first.
  void Add(uint16_t address, uint16_t flags) {
    i2c_msg message{};
    message.addr = address;
    message.flags = flags;
    message.len = static_cast<uint16_t>(buffers_.back().size());
    messages_.push_back(message);
  }

  std::vector<std::vector<uint8_t>> buffers_;
  std::vector<i2c_msg> messages_;
};

}  // namespace rackfs::sim::testing
