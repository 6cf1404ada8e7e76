// Transfers and driver operations allocate nothing once they succeed; only
// the error path builds text. Counted with a replaced global allocator that
// counts on the thread that asks for it.
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cstdlib>
#include <functional>
#include <new>

#include "modules/analog_input_module.h"
#include "modules/analog_output_module.h"
#include "modules/digital_input_module.h"
#include "modules/digital_output_module.h"
#include "modules/i2c_bus.h"

namespace {

thread_local bool t_counting = false;
thread_local int t_allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (t_counting) ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The nothrow form too (the standard library's temporary buffers use it):
// its default comes from the sanitizer's allocator, which must not meet the
// free below.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (t_counting) ++t_allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace rackfs {
namespace {

// Answers every request at once and allocates nothing itself.
class QuietBus : public I2cBus {
 protected:
  int Transfer(i2c_rdwr_ioctl_data& request) override {
    for (uint32_t i = 0; i < request.nmsgs; ++i) {
      i2c_msg& m = request.msgs[i];
      if ((m.flags & I2C_M_RD) != 0) {
        for (uint16_t b = 0; b < m.len; ++b) m.buf[b] = 0x5A;
      }
    }
    return static_cast<int>(request.nmsgs);
  }
};

int AllocationsOf(const std::function<void()>& operation) {
  t_allocations = 0;
  t_counting = true;
  operation();
  t_counting = false;
  return t_allocations;
}

TEST(AllocationTest, SuccessfulOperationsAllocateNothing) {
  QuietBus bus;
  DigitalOutputModule digitalOutput(bus, 0);
  DigitalInputModule digitalInput(bus, 0);
  AnalogOutputModule analogOutput(bus, 0);
  AnalogInputModule analogInput(bus, 0);
  uint8_t buffer[2];
  const uint8_t data[2] = {1, 2};
  const struct {
    const char* name;
    std::function<void()> operation;
  } cases[] = {
      {"Write", [&] { bus.Write(0x20, 0x12, data); }},
      {"Read", [&] { bus.Read(0x20, buffer); }},
      {"WriteRead", [&] { bus.WriteRead(0x20, 0x12, buffer); }},
      {"DigitalOutput",
       [&] {
         digitalOutput.WriteState(0x8001);
         digitalOutput.ReadState();
         digitalOutput.WriteChannel(3, true);
       }},
      {"DigitalInput", [&] { digitalInput.ReadState(); }},
      {"AnalogOutput",
       [&] {
         analogOutput.WriteRaw(1, 4095);
         analogOutput.WriteVolts(0, 5.0);
         analogOutput.CachedRaw(0);
       }},
      {"AnalogInput", [&] { analogInput.ReadChannel(3); }},
  };
  // The closures are built before counting starts; std::function may hold
  // them on the heap.
  for (const auto& c : cases) EXPECT_EQ(AllocationsOf(c.operation), 0) << c.name;

  // The count is live: the error path does build its text.
  I2cBus closed;
  EXPECT_GT(AllocationsOf([&] {
              try {
                closed.Write(0x20, 0, data);
              } catch (const std::exception&) {
              }
            }),
            0);
}

}  // namespace
}  // namespace rackfs
