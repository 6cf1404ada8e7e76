// The bus files answer as i2c-dev does. These run the request handling in
// process, against this test's own memory, without a mount.
#include "sim/server/i2c_device.h"

#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "emulation.h"
#include "sim/rack.h"

namespace rackfs::sim {
namespace {

constexpr uint16_t kOutput = 0x20;  // digital output 0 on bus 3

// The device takes its ioctl argument as a 64-bit number, as if it came from another process, so a
// pointer into this process is passed as its integer value.
uint64_t Address(const void* pointer) {
  return reinterpret_cast<uintptr_t>(pointer);
}

// A page that is certainly not mapped: the caller's "bad pointer".
class UnmappedPage {
 public:
  // Mapping first lets the kernel pick a page-aligned address in the valid range; unmapping at
  // once leaves a number that faults when it is followed. It stays bad only until a later mapping
  // lands on it.
  UnmappedPage() {
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    address_ = Address(page);
    ::munmap(page, 4096);
  }
  uint64_t address() const { return address_; }
  // Gives the bad address a type so it can be stored in a request field. The result must not be
  // dereferenced here.
  template <typename T>
  T* As() const {
    return reinterpret_cast<T*>(address_);
  }

 private:
  uint64_t address_ = 0;
};

// The message borrows the vector's storage, so the vector must outlive the request and must not be
// resized in between. Lengths are 16 bits wide in the struct, which is enough for the 8193-byte
// case.
i2c_msg Write(uint16_t address, std::vector<uint8_t>& bytes) {
  return i2c_msg{address, 0, static_cast<uint16_t>(bytes.size()), bytes.data()};
}
// The vector's size is the number of bytes asked for, and the answer lands in the vector itself,
// so it must be sized before the call.
i2c_msg Read(uint16_t address, std::vector<uint8_t>& bytes) {
  return i2c_msg{address, I2C_M_RD, static_cast<uint16_t>(bytes.size()), bytes.data()};
}

class I2cDeviceTest : public testing::Test {
 protected:
  // Code 32767 on channel 0 is 0x7FFF, which the conversion test expects back. The caller is this
  // very process, so the device fetches requests and buffers from the test's own memory.
  I2cDeviceTest()
      : rack_(RackBuilder().DigitalOutput(0).AnalogInput(0, {32767, 1, 2, 3}).Build()),
        outputs_(rack_->Bus(3)),
        analog_(rack_->Bus(1)),
        caller_(::getpid()) {}
  void SetUp() override { RACKFS_SKIP_UNDER_EMULATION(testing_support::kReadsCallerMemory); }

  // Gives the number of messages done, or a negative errno. It claims exactly messages.size(); a
  // test that needs a different count builds the request record itself.
  int Transfer(I2cDevice& device, std::vector<i2c_msg>& messages) {
    i2c_rdwr_ioctl_data request{messages.data(), static_cast<uint32_t>(messages.size())};
    return device.Ioctl(client_, I2C_RDWR, Address(&request), caller_);
  }
  // Goes to the bus 3 device; tests of the analog bus use Transfer with analog_ instead.
  int Ioctl(unsigned int request, uint64_t argument) {
    return outputs_.Ioctl(client_, request, argument, caller_);
  }
  // Two pointers are followed here: the argument leads to the request record, and its last field
  // leads to the data. A null data pointer is passed on as it is.
  int Smbus(uint8_t readWrite, uint8_t command, uint32_t size, i2c_smbus_data* data) {
    i2c_smbus_ioctl_data request{readWrite, command, size, data};
    return Ioctl(I2C_SMBUS, Address(&request));
  }
  // The module's lines are inputs until its direction registers say
  // otherwise; then the port register reads back what was written.
  void MakeOutputs() {
    // The first byte is the register to start at, and the two zeros fill the direction registers
    // of both ports, making all 16 lines outputs.
    std::vector<uint8_t> direction{0x00, 0x00, 0x00};
    std::vector<i2c_msg> messages{Write(kOutput, direction)};
    ASSERT_EQ(Transfer(outputs_, messages), 1);
    // Drops the setup traffic, so a test that counts transactions sees only its own.
    rack_->ClearTranscript();
  }

  // Members are initialised in this order, and both devices are built from the rack's buses, so
  // the rack has to stay first.
  std::unique_ptr<Rack> rack_;
  I2cDevice outputs_;
  I2cDevice analog_;
  CallerMemory caller_;
  // Keeps the slave address between calls, as an open file would. It starts at 0, and plain reads,
  // plain writes and SMBus requests go to it; I2C_RDWR messages carry their own address.
  I2cClient client_;
  UnmappedPage unmapped_;
};

TEST_F(I2cDeviceTest, CombinedTransferWritesThenReadsBackInPlace) {
  MakeOutputs();
  std::vector<uint8_t> set{0x12, 0x01, 0x80};
  // The write before has moved the register pointer past 0x12, so it is set again before the read.
  std::vector<uint8_t> pointer{0x12};
  // Filled with 0xEE, so a read that stores nothing cannot pass for one that stores the right
  // bytes.
  std::vector<uint8_t> readBack(2, 0xEE);
  std::vector<i2c_msg> messages{Write(kOutput, set), Write(kOutput, pointer),
                                Read(kOutput, readBack)};
  EXPECT_EQ(Transfer(outputs_, messages), 3);
  EXPECT_EQ(readBack, (std::vector<uint8_t>{0x01, 0x80}));
  // The low byte comes first: 0x01 at register 0x12 and 0x80 at 0x13 make 0x8001.
  EXPECT_EQ(rack_->DigitalOutputLatch(0), 0x8001);
  // One request is one transaction in the transcript.
  EXPECT_EQ(rack_->Transcript().size(), 1u);
}

struct RequestCase {
  const char* name;
  // Builds the request in `messages` (backed by `bytes`) and returns the
  // message count to claim.
  uint32_t (*build)(std::vector<i2c_msg>& messages, std::vector<std::vector<uint8_t>>& bytes);
  // The number of messages on success, otherwise a negative errno.
  int expected;
  // Tells a request refused by the checks from one that was sent and got no acknowledge: the
  // absent module still leaves a transcript entry, 43 messages do not.
  bool reachesBus;
};

// All buffers are created before any message points into them, and the caller holds them until the
// request is done. Each non-empty write starts with register 0x12. A count of 0 leaves `messages`
// empty and a length of 0 gives an empty write.
uint32_t Messages(std::vector<i2c_msg>& messages, std::vector<std::vector<uint8_t>>& bytes,
                  size_t count, size_t length, uint16_t address) {
  bytes.assign(count, std::vector<uint8_t>(length, 0x12));
  for (auto& buffer : bytes) messages.push_back(Write(address, buffer));
  return static_cast<uint32_t>(count);
}

// The limits come in pairs, the last value accepted and the first refused: 42 and 43 messages,
// 8192 and 8193 bytes.
const RequestCase kRequestCases[] = {
    {"NoDeviceAtAddress", [](auto& m, auto& b) { return Messages(m, b, 1, 1, 0x27); }, -EREMOTEIO,
     true},
    {"FortyTwoMessagesAreTheLimit", [](auto& m, auto& b) { return Messages(m, b, 42, 1, kOutput); },
     42, true},
    {"FortyThreeMessagesAreTooMany",
     [](auto& m, auto& b) { return Messages(m, b, 43, 1, kOutput); }, -EINVAL, false},
    {"NoMessages", [](auto& m, auto& b) { return Messages(m, b, 0, 1, kOutput); }, -EINVAL, false},
    {"MessageOf8192BytesIsTheLimit",
     [](auto& m, auto& b) { return Messages(m, b, 1, 8192, kOutput); }, 1, true},
    {"MessageOver8192Bytes", [](auto& m, auto& b) { return Messages(m, b, 1, 8193, kOutput); },
     -EINVAL, false},
    {"EmptyWriteMessage", [](auto& m, auto& b) { return Messages(m, b, 1, 0, kOutput); }, 1, true},
};

// Lets a failing case print its name instead of the raw bytes of the struct.
void PrintTo(const RequestCase& c, std::ostream* out) {
  *out << c.name;
}

class RequestLimitTest : public I2cDeviceTest, public testing::WithParamInterface<RequestCase> {};

TEST_P(RequestLimitTest, AnswersAsTheKernelDoes) {
  std::vector<i2c_msg> messages;
  std::vector<std::vector<uint8_t>> bytes;
  const uint32_t count = GetParam().build(messages, bytes);
  // An empty vector may hand out a null pointer, and a null message array is also -EINVAL. With
  // one spare element the count of 0 is the only thing left to refuse.
  if (messages.empty()) messages.resize(1);
  i2c_rdwr_ioctl_data request{messages.data(), count};
  EXPECT_EQ(outputs_.Ioctl(client_, I2C_RDWR, Address(&request), caller_), GetParam().expected);
  EXPECT_EQ(!rack_->Transcript().empty(), GetParam().reachesBus);
}

INSTANTIATE_TEST_SUITE_P(I2cDevice, RequestLimitTest, testing::ValuesIn(kRequestCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(I2cDeviceTest, BadPointersGiveEfaultBeforeAnyTraffic) {
  std::vector<uint8_t> set{0x12, 0x01, 0x80};
  std::vector<uint8_t> readBack(2);
  std::vector<i2c_msg> messages{Write(kOutput, set), Read(kOutput, readBack)};
  // Points at the vector's storage, so the changes made to `messages` below are seen without
  // rebuilding the request.
  i2c_rdwr_ioctl_data request{messages.data(), 2};

  EXPECT_EQ(Ioctl(I2C_RDWR, unmapped_.address()), -EFAULT) << "the request record";
  EXPECT_EQ(Ioctl(I2C_RDWR, 0), -EFAULT) << "a null request";
  i2c_rdwr_ioctl_data badMessages{unmapped_.As<i2c_msg>(), 2};
  EXPECT_EQ(Ioctl(I2C_RDWR, Address(&badMessages)), -EFAULT) << "the message array";
  // Differs from the unmapped array above: null is refused as an invalid argument before anything
  // is fetched.
  i2c_rdwr_ioctl_data nullMessages{nullptr, 2};
  EXPECT_EQ(Ioctl(I2C_RDWR, Address(&nullMessages)), -EINVAL) << "a null message array";

  messages[0].buf = unmapped_.As<uint8_t>();
  EXPECT_EQ(Ioctl(I2C_RDWR, Address(&request)), -EFAULT) << "a write buffer";
  // Restored so that the read buffer is the only bad pointer in the next request.
  messages[0].buf = set.data();
  messages[1].buf = unmapped_.As<uint8_t>();
  EXPECT_EQ(Ioctl(I2C_RDWR, Address(&request)), -EFAULT) << "a read buffer";
  // In the last request the write message was good and came first, yet it was not sent: the read
  // buffer is checked before the bus is touched. Otherwise the caller would get -EFAULT for a
  // write that took effect.
  EXPECT_TRUE(rack_->Transcript().empty());
  EXPECT_EQ(rack_->DigitalOutputLatch(0), 0);
}

TEST_F(I2cDeviceTest, FailedRequestLeavesReadBuffersAlone) {
  // The count of 1 is used up by the first transfer, so the same messages succeed the second time.
  rack_->FailNext(3, kOutput, 1, EIO);
  std::vector<uint8_t> pointer{0x12};
  std::vector<uint8_t> readBack(2, 0xEE);
  std::vector<i2c_msg> messages{Write(kOutput, pointer), Read(kOutput, readBack)};
  EXPECT_EQ(Transfer(outputs_, messages), -EIO);
  EXPECT_EQ(readBack, (std::vector<uint8_t>{0xEE, 0xEE}));
  EXPECT_EQ(Transfer(outputs_, messages), 2) << "only the next request fails";
}

TEST_F(I2cDeviceTest, FunctionalityWordIsWrittenToTheCaller) {
  unsigned long functionality = 0;
  EXPECT_EQ(Ioctl(I2C_FUNCS, Address(&functionality)), 0);
  EXPECT_EQ(functionality, I2cDevice::Functionality());
  EXPECT_NE(functionality & I2C_FUNC_I2C, 0u);
  EXPECT_NE(functionality & I2C_FUNC_SMBUS_READ_BYTE, 0u) << "a bus scan reads bytes";
  EXPECT_EQ(functionality & I2C_FUNC_SMBUS_READ_BLOCK_DATA, 0u) << "not emulated";
  EXPECT_EQ(Ioctl(I2C_FUNCS, unmapped_.address()), -EFAULT);
}

TEST_F(I2cDeviceTest, UnknownRequestsAreNotForThisDevice) {
  // The argument is null, which gives -EFAULT for a known request such as I2C_RDWR; -ENOTTY shows
  // that the request number is judged first.
  for (const unsigned int request : {0x0701u, 0x0704u, 0x0708u, 0x5401u, 0x80045430u}) {
    EXPECT_EQ(Ioctl(request, 0), -ENOTTY) << std::hex << request;
  }
}

TEST_F(I2cDeviceTest, SlaveAddressSelectsTheTargetOfPlainReadAndWrite) {
  MakeOutputs();
  // Addresses have 7 bits, so 0x7F is the highest and 0x80 the first refused. The forced form has
  // the same limit.
  EXPECT_EQ(Ioctl(I2C_SLAVE, 0x80), -EINVAL);
  EXPECT_EQ(Ioctl(I2C_SLAVE_FORCE, 0x3FF), -EINVAL);
  // A refused address leaves the old one in place, here still the initial 0.
  EXPECT_EQ(client_.address, 0);
  const std::vector<uint8_t> set{0x12, 0x34, 0x12};
  EXPECT_EQ(outputs_.Write(client_, set), -EREMOTEIO) << "address 0 holds no module";

  ASSERT_EQ(Ioctl(I2C_SLAVE, kOutput), 0);
  // Plain calls answer with a byte count, not with a message count as I2C_RDWR does.
  EXPECT_EQ(outputs_.Write(client_, set), 3);
  EXPECT_EQ(outputs_.Write(client_, std::vector<uint8_t>{0x12}), 1);
  std::vector<uint8_t> readBack(2);
  EXPECT_EQ(outputs_.Read(client_, readBack), 2);
  EXPECT_EQ(readBack, (std::vector<uint8_t>{0x34, 0x12}));

  // Choosing an address sends nothing, so it succeeds although no module is there; the read is
  // what fails.
  ASSERT_EQ(Ioctl(I2C_SLAVE_FORCE, 0x21), 0);
  EXPECT_EQ(outputs_.Read(client_, readBack), -EREMOTEIO);
}

TEST_F(I2cDeviceTest, PlainReadIsCutTo8192Bytes) {
  ASSERT_EQ(Ioctl(I2C_SLAVE, kOutput), 0);
  std::vector<uint8_t> bytes(10000);
  EXPECT_EQ(outputs_.Read(client_, bytes), 8192);
  ASSERT_EQ(rack_->Transcript().size(), 1u);
  // The cut is made before the bus: the transaction itself asks for 8192 bytes, not 10000.
  EXPECT_EQ(rack_->Transcript()[0].Messages.at(0).Length, 8192);
}

TEST_F(I2cDeviceTest, SmbusRequestsBecomeTheMessagesTheKernelWouldSend) {
  MakeOutputs();
  ASSERT_EQ(Ioctl(I2C_SLAVE, kOutput), 0);
  i2c_smbus_data data{};
  // A word travels low byte first: 0xEF goes to register 0x12 and 0xBE to 0x13. The reads below
  // rely on that layout.
  data.word = 0xBEEF;
  EXPECT_EQ(Smbus(I2C_SMBUS_WRITE, 0x12, I2C_SMBUS_WORD_DATA, &data), 0);
  EXPECT_EQ(rack_->DigitalOutputLatch(0), 0xBEEF);

  // Cleared before each read, so a value left from the last call cannot satisfy the check.
  data = {};
  EXPECT_EQ(Smbus(I2C_SMBUS_READ, 0x12, I2C_SMBUS_BYTE_DATA, &data), 0);
  EXPECT_EQ(data.byte, 0xEF);
  data = {};
  EXPECT_EQ(Smbus(I2C_SMBUS_READ, 0x12, I2C_SMBUS_WORD_DATA, &data), 0);
  EXPECT_EQ(data.word, 0xBEEF);
  data = {};
  // For I2C block requests the caller gives the length in block[0], for reads too; the data starts
  // at block[1].
  data.block[0] = 2;
  EXPECT_EQ(Smbus(I2C_SMBUS_READ, 0x12, I2C_SMBUS_I2C_BLOCK_DATA, &data), 0);
  EXPECT_EQ(data.block[1], 0xEF);
  EXPECT_EQ(data.block[2], 0xBE);

  data = {};
  data.block[0] = 2;
  data.block[1] = 0x01;
  data.block[2] = 0x02;
  EXPECT_EQ(Smbus(I2C_SMBUS_WRITE, 0x12, I2C_SMBUS_I2C_BLOCK_DATA, &data), 0);
  EXPECT_EQ(rack_->DigitalOutputLatch(0), 0x0201);

  // A byte write sends the command alone: it sets the register pointer,
  // and a byte read then reads from there without a command.
  EXPECT_EQ(Smbus(I2C_SMBUS_WRITE, 0x13, I2C_SMBUS_BYTE, nullptr), 0);
  data = {};
  // The command 0 is not sent. The pointer still stands at 0x13, which holds the high byte of
  // 0x0201.
  EXPECT_EQ(Smbus(I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &data), 0);
  EXPECT_EQ(data.byte, 0x02);
  EXPECT_EQ(Smbus(I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr), 0);
}

struct SmbusErrorCase {
  const char* name;
  uint8_t readWrite;
  // The kind of SMBus transaction, not a number of bytes.
  uint32_t size;
  bool nullData;
  // Stored in block[0] of the data; only the block kinds look at it.
  uint8_t blockLength;
  int expected;
};

const SmbusErrorCase kSmbusErrorCases[] = {
    {"UnknownSize", I2C_SMBUS_READ, 9, false, 0, -EINVAL},
    {"UnknownDirection", 2, I2C_SMBUS_BYTE_DATA, false, 0, -EINVAL},
    {"NullData", I2C_SMBUS_READ, I2C_SMBUS_BYTE_DATA, true, 0, -EINVAL},
    {"BlockReadNeedsALengthFromTheDevice", I2C_SMBUS_READ, I2C_SMBUS_BLOCK_DATA, false, 0,
     -EOPNOTSUPP},
    {"BlockProcessCall", I2C_SMBUS_WRITE, I2C_SMBUS_BLOCK_PROC_CALL, false, 1, -EOPNOTSUPP},
    {"I2cBlockOver32Bytes", I2C_SMBUS_READ, I2C_SMBUS_I2C_BLOCK_DATA, false, 33, -EINVAL},
    {"NoDeviceAtAddress", I2C_SMBUS_READ, I2C_SMBUS_BYTE, false, 0, -EREMOTEIO},
};

void PrintTo(const SmbusErrorCase& c, std::ostream* out) {
  *out << c.name;
}

class SmbusErrorTest : public I2cDeviceTest, public testing::WithParamInterface<SmbusErrorCase> {};

TEST_P(SmbusErrorTest, IsRefused) {
  const SmbusErrorCase& c = GetParam();
  // Only the -EREMOTEIO case aims at an empty address. The others address a module that is
  // present, so their errors cannot come from a missing one.
  ASSERT_EQ(Ioctl(I2C_SLAVE, c.expected == -EREMOTEIO ? 0x27 : kOutput), 0);
  i2c_smbus_data data{};
  data.block[0] = c.blockLength;
  EXPECT_EQ(Smbus(c.readWrite, 0x12, c.size, c.nullData ? nullptr : &data), c.expected);
}

INSTANTIATE_TEST_SUITE_P(I2cDevice, SmbusErrorTest, testing::ValuesIn(kSmbusErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(I2cDeviceTest, SmbusDataAtABadPointerGivesEfault) {
  ASSERT_EQ(Ioctl(I2C_SLAVE, kOutput), 0);
  // The write has to fetch its data from the bad address and the read has to store there; both
  // must report the fault.
  EXPECT_EQ(Smbus(I2C_SMBUS_WRITE, 0x12, I2C_SMBUS_WORD_DATA, unmapped_.As<i2c_smbus_data>()),
            -EFAULT);
  EXPECT_EQ(Smbus(I2C_SMBUS_READ, 0x12, I2C_SMBUS_WORD_DATA, unmapped_.As<i2c_smbus_data>()),
            -EFAULT);
  EXPECT_EQ(Ioctl(I2C_SMBUS, unmapped_.address()), -EFAULT);
}

TEST_F(I2cDeviceTest, AnalogInputConvertsThroughTheBusFile) {
  // The daemon's conversion: configuration write, then a register read.
  std::vector<uint8_t> configure{0x01, 0xC0, 0x83};
  std::vector<uint8_t> pointer{0x00};
  std::vector<uint8_t> code(2);
  // Sent as a request of its own, because the conversion needs time before its result can be read.
  std::vector<i2c_msg> start{Write(0x48, configure)};
  ASSERT_EQ(Transfer(analog_, start), 1);
  rack_->Clock().Sleep(std::chrono::milliseconds(35));
  std::vector<i2c_msg> read{Write(0x48, pointer), Read(0x48, code)};
  ASSERT_EQ(Transfer(analog_, read), 2);
  // The code 32767 arrives high byte first, the reverse of the digital output's registers.
  EXPECT_EQ(code, (std::vector<uint8_t>{0x7F, 0xFF}));
}

}  // namespace
}  // namespace rackfs::sim
