#include "modules/i2c_bus.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "modules/errors.h"
#include "modules/i2c_records.h"

namespace rackfs {

namespace {

// Writes fit on the stack up to this size; the drivers never send more than
// three bytes, so the heap path exists only for unusual callers.
constexpr size_t kStackWrite = 64;

// The largest message the kernel record can describe.
constexpr size_t kMaxMessage = 0xFFFF;

std::string ErrorText(int error) {
  char buffer[256];
  // The GNU variant returns the text, either the table's or one in buffer.
  const char* text = ::strerror_r(error, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string("Unknown error");
}

// Both register writes, alone or after a set-up message, name a failure in
// the same words.
std::string WriteDescription(uint16_t address, uint8_t reg, size_t length) {
  char description[64];
  std::snprintf(description, sizeof description, "write addr=0x%02X reg=0x%02X len=%zu", address,
                reg, length);
  return description;
}

void CheckLength(size_t length, const char* param) {
  if (length > kMaxMessage) {
    throw ArgumentError(param, "An I2C message holds at most 65535 bytes.", std::to_string(length));
  }
}

}  // namespace

std::unique_ptr<I2cBus> I2cBus::Create(const std::string& path) {
  // Not inherited by any program the daemon might start.
  UniqueFd owned(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!owned.Valid()) {
    const int error = errno;
    throw BusError(error, "open " + path + " failed: " + ErrorText(error));
  }
  // A path that opens is not yet a bus: /dev/null, a regular file or another
  // device would fail every probe and mount an empty tree without a word.
  unsigned long functions = 0;
  if (::ioctl(owned.Get(), I2C_FUNCS, &functions) < 0) {
    const int error = errno;
    throw BusError(error, "I2C bus " + path + " is not an I2C adapter: " + ErrorText(error));
  }
  return std::make_unique<I2cBus>(std::move(owned));
}

I2cBus::I2cBus(UniqueFd fd) : fd_(std::move(fd)) {}

int I2cBus::FileDescriptor() const {
  if (!fd_.has_value()) throw I2cStateError();
  return fd_->Get();
}

int I2cBus::Transfer(i2c_rdwr_ioctl_data& request) {
  const int fd = FileDescriptor();
  const int result = ::ioctl(fd, I2C_RDWR, &request);
  return result < 0 ? -errno : result;
}

int I2cBus::Submit(std::span<i2c_msg> messages) {
  // The kernel copies the records whole, padding included: clear every byte
  // (member-wise initialisation leaves padding unspecified).
  i2c_rdwr_ioctl_data request;
  std::memset(&request, 0, sizeof request);
  request.msgs = messages.data();
  request.nmsgs = static_cast<uint32_t>(messages.size());
  const int result = Transfer(request);
  return result >= 0 ? 0 : -result;
}

void I2cBus::Write(uint16_t address, uint8_t reg, std::span<const uint8_t> data) {
  const size_t length = data.size() + 1;
  CheckLength(length, "data");
  std::array<uint8_t, kStackWrite> local;
  std::vector<uint8_t> large;
  uint8_t* bytes = local.data();
  if (length > local.size()) {
    large.resize(length);
    bytes = large.data();
  }
  bytes[0] = reg;
  if (!data.empty()) std::memcpy(bytes + 1, data.data(), data.size());

  i2c_msg message;
  std::memset(&message, 0, sizeof message);
  message.addr = address;
  message.flags = 0;
  message.len = static_cast<uint16_t>(length);
  message.buf = bytes;
  if (const int error = Submit(std::span(&message, 1)); error != 0) {
    RaiseTransferError(error, WriteDescription(address, reg, length));
  }
}

void I2cBus::Read(uint16_t address, std::span<uint8_t> buffer) {
  CheckLength(buffer.size(), "buffer");
  i2c_msg message;
  std::memset(&message, 0, sizeof message);
  message.addr = address;
  message.flags = I2C_M_RD;
  message.len = static_cast<uint16_t>(buffer.size());
  message.buf = buffer.empty() ? nullptr : buffer.data();
  if (const int error = Submit(std::span(&message, 1)); error != 0) {
    char description[64];
    std::snprintf(description, sizeof description, "read addr=0x%02X len=%zu", address,
                  buffer.size());
    RaiseTransferError(error, description);
  }
}

void I2cBus::WriteRead(uint16_t address, uint8_t reg, std::span<uint8_t> buffer) {
  CheckLength(buffer.size(), "buffer");
  SetRegisterAndRead(nullptr, address, reg, buffer);
}

void I2cBus::SetRegisterAndRead(const i2c_msg* first, uint16_t address, uint8_t reg,
                                std::span<uint8_t> buffer) {
  uint8_t registerByte = reg;
  std::array<i2c_msg, 3> messages;
  std::memset(messages.data(), 0, sizeof messages);
  size_t count = 0;
  if (first != nullptr) messages[count++] = *first;
  i2c_msg& pointer = messages[count++];
  pointer.addr = address;
  pointer.flags = 0;
  pointer.len = 1;
  pointer.buf = &registerByte;
  i2c_msg& read = messages[count++];
  read.addr = address;
  read.flags = I2C_M_RD;
  read.len = static_cast<uint16_t>(buffer.size());
  read.buf = buffer.empty() ? nullptr : buffer.data();
  if (const int error = Submit(std::span(messages.data(), count)); error != 0) {
    char description[80];
    std::snprintf(description, sizeof description, "write-read addr=0x%02X reg=0x%02X readlen=%zu",
                  address, reg, buffer.size());
    RaiseTransferError(error, description);
  }
}

namespace {

// A register write message built in local storage, for the messages that
// share a request with another. The drivers send a few bytes; more than the
// storage holds is refused.
class LocalWriteMessage {
 public:
  LocalWriteMessage(uint16_t address, uint8_t reg, std::span<const uint8_t> data,
                    const char* param) {
    if (data.size() + 1 > bytes_.size()) {
      throw ArgumentError(param, "A combined request carries at most 63 data bytes per write.",
                          std::to_string(data.size()));
    }
    bytes_[0] = reg;
    if (!data.empty()) std::memcpy(bytes_.data() + 1, data.data(), data.size());
    message_.addr = address;
    message_.flags = 0;
    message_.len = static_cast<uint16_t>(data.size() + 1);
    message_.buf = bytes_.data();
  }
  LocalWriteMessage(const LocalWriteMessage&) = delete;
  LocalWriteMessage& operator=(const LocalWriteMessage&) = delete;

  // Points into this object: valid while it lives.
  const i2c_msg& Message() const { return message_; }

 private:
  std::array<uint8_t, kStackWrite> bytes_;
  i2c_msg message_{};
};

}  // namespace

void I2cBus::Write(uint16_t address, const Preamble& preamble, uint8_t reg,
                   std::span<const uint8_t> data) {
  const LocalWriteMessage first(address, preamble.Register, preamble.Data, "preamble");
  const LocalWriteMessage second(address, reg, data, "data");
  std::array<i2c_msg, 2> messages{first.Message(), second.Message()};
  if (const int error = Submit(messages); error != 0) {
    RaiseTransferError(error, WriteDescription(address, reg, data.size() + 1));
  }
}

void I2cBus::Write(uint16_t address, const Preamble& preamble,
                   std::span<const RegisterWrite> writes) {
  constexpr size_t kMaxWrites = 3;
  if (writes.empty() || writes.size() > kMaxWrites) {
    throw ArgumentError("writes", "A combined write carries one to three register writes.",
                        std::to_string(writes.size()));
  }
  const LocalWriteMessage first(address, preamble.Register, preamble.Data, "preamble");
  std::optional<LocalWriteMessage> built[kMaxWrites];
  std::array<i2c_msg, kMaxWrites + 1> messages;
  std::memset(messages.data(), 0, sizeof messages);
  messages[0] = first.Message();
  for (size_t i = 0; i < writes.size(); ++i) {
    built[i].emplace(address, writes[i].Register, writes[i].Data, "data");
    messages[i + 1] = built[i]->Message();
  }
  if (const int error = Submit(std::span(messages.data(), writes.size() + 1)); error != 0) {
    RaiseTransferError(error,
                       WriteDescription(address, writes[0].Register, writes[0].Data.size() + 1));
  }
}

void I2cBus::WriteRead(uint16_t address, const Preamble& preamble, uint8_t reg,
                       std::span<uint8_t> buffer) {
  CheckLength(buffer.size(), "buffer");
  const LocalWriteMessage first(address, preamble.Register, preamble.Data, "preamble");
  SetRegisterAndRead(&first.Message(), address, reg, buffer);
}

void I2cBus::RaiseTransferError(int error, std::string_view description) {
  std::string message = "I2C ioctl ";
  message.append(description);
  message.append(" failed (errno ");
  message.append(std::to_string(error));
  message.append("): ");
  message.append(ErrorText(error));
  throw BusError(error, message);
}

}  // namespace rackfs
