/*
 * Carries I2C transfers to device models held in one slot per address, and lets a test unplug,
 * slow down or fail them. Transfer checks the whole request first, then walks the messages,
 * sleeping for their bus time and calling the model, and stops at the first failure. One mutex
 * guards the slots and the speed, so a change made by the other methods takes effect between
 * transfers, not within one.
 */
#include "sim/sim_bus.h"

#include <linux/i2c-dev.h>

#include <utility>

namespace rackfs::sim {

namespace {

// What i2c-dev refuses before anything reaches the adapter.
constexpr uint16_t kMaxMessageLength = 8192;

}  // namespace

SimBus::SimBus(int number, SimClock& clock, Transcript& transcript, SimClock::Duration epoch)
    : number_(number), clock_(clock), transcript_(transcript), epoch_(epoch) {}

// Call with the mutex held, as the slot returned is shared state.
SimBus::Slot& SimBus::SlotAt(uint16_t address) {
  if (address >= kAddresses) throw std::invalid_argument("not a 7-bit address");
  return slots_[address];
}

const SimBus::Slot& SimBus::SlotAt(uint16_t address) const {
  if (address >= kAddresses) throw std::invalid_argument("not a 7-bit address");
  return slots_[address];
}

SimClock::Duration SimBus::MessageTime(size_t bytes) const {
  if (hertz_ == 0) return SimClock::Duration::zero();
  // A start (or repeated start), then the address byte and each data byte,
  // each 8 bits plus the acknowledge.
  const auto bits = static_cast<int64_t>(1 + 9 * (1 + bytes));
  // Multiplied before dividing to keep the precision: 2 bytes are 28 bits, which at 100000 Hz take
  // 280000 ns. A length of 0 gives the 10 bits of an address alone.
  return SimClock::Duration(bits * 1'000'000'000 / hertz_);
}

int SimBus::Transfer(i2c_msg* msgs, size_t count) {
  // Held through the sleeps too, so transfers on this bus take turns as on a real wire.
  std::lock_guard lock(mutex_);
  TranscriptEntry entry;
  entry.Bus = number_;
  entry.Time = clock_.Now() - epoch_;

  int result = static_cast<int>(count);
  // A negative result ends the checking loop below, so the first error found is the one returned,
  // and no model sees any part of a refused request.
  if (msgs == nullptr || count == 0 || count > I2C_RDWR_IOCTL_MAX_MSGS) result = -EINVAL;
  for (size_t i = 0; result >= 0 && i < count; ++i) {
    const i2c_msg& m = msgs[i];
    if (m.addr >= kAddresses || m.len > kMaxMessageLength)
      result = -EINVAL;
    else if (m.len > 0 && m.buf == nullptr)
      result = -EFAULT;
  }
  const bool valid = result >= 0;

  const bool record = transcript_.Wanted();
  // Refused requests are recorded as well. The count is tested again because it may be the very
  // thing that was refused.
  if (record && msgs != nullptr && count <= I2C_RDWR_IOCTL_MAX_MSGS) {
    entry.Messages.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      const i2c_msg& m = msgs[i];
      TranscriptMessage record;
      record.Address = m.addr;
      record.Read = (m.flags & I2C_M_RD) != 0;
      record.Length = m.len;
      if (!record.Read && m.buf != nullptr) record.Bytes.assign(m.buf, m.buf + m.len);
      entry.Messages.push_back(std::move(record));
    }
  }

  bool stretched = false;
  for (size_t i = 0; valid && i < count; ++i) {
    i2c_msg& m = msgs[i];
    Slot& slot = slots_[m.addr];
    // At most one delay applies per transfer, that of the first message whose slot has one.
    if (slot.delay > SimClock::Duration::zero() && !stretched) {
      stretched = true;
      clock_.Sleep(slot.delay);
    }
    // Comes before the test for a module, so failures can be set on an empty address too. Each
    // failure uses up one count and ends the transfer; messages before it have already taken
    // effect.
    if (slot.fail_count > 0) {
      --slot.fail_count;
      clock_.Sleep(MessageTime(0));
      result = -slot.fail_error;
      break;
    }
    if (!slot.model || !slot.plugged) {
      // Nobody acknowledges the address byte.
      clock_.Sleep(MessageTime(0));
      result = -EREMOTEIO;
      break;
    }
    clock_.Sleep(MessageTime(m.len));
    const std::span<uint8_t> bytes(m.buf, m.len);
    if ((m.flags & I2C_M_RD) != 0) {
      // The clock is read after the sleep, so the model sees the time at which the message ends.
      slot.model->Read(bytes, clock_.Now());
      // Read data exists only now; a read that was never reached stays in the transcript without
      // bytes.
      if (record) entry.Messages[i].Bytes.assign(bytes.begin(), bytes.end());
    } else {
      slot.model->Write(bytes, clock_.Now());
    }
  }
  if (result >= 0 && hertz_ != 0) {
    clock_.Sleep(SimClock::Duration(1'000'000'000 / hertz_));  // the stop
  }

  if (record) {
    entry.Result = result;
    // Still under the mutex, so entries from this bus are recorded in the order of its transfers.
    transcript_.Record(std::move(entry));
  }
  return result;
}

bool SimBus::Answers(uint16_t address) const {
  if (address >= kAddresses) return false;
  std::lock_guard lock(mutex_);
  const Slot& slot = slots_[address];
  return slot.model && slot.plugged;
}

void SimBus::Attach(uint16_t address, std::unique_ptr<DeviceModel> model) {
  std::lock_guard lock(mutex_);
  Slot& slot = SlotAt(address);
  slot.model = std::move(model);
  // Attaching null empties the slot. A delay or pending failures belong to the address and stay.
  slot.plugged = slot.model != nullptr;
}

bool SimBus::HasModel(uint16_t address) const {
  if (address >= kAddresses) return false;
  std::lock_guard lock(mutex_);
  return slots_[address].model != nullptr;
}

void SimBus::Unplug(uint16_t address) {
  std::lock_guard lock(mutex_);
  Slot& slot = SlotAt(address);
  if (!slot.model) throw std::invalid_argument("no module to unplug");
  // The model is kept, so Plug can bring it back with its state.
  slot.plugged = false;
}

void SimBus::Plug(uint16_t address, Replug mode) {
  std::lock_guard lock(mutex_);
  Slot& slot = SlotAt(address);
  if (!slot.model) throw std::invalid_argument("no module to plug in");
  // Only a module that was out is powered up afresh; plugging in one already present changes
  // nothing.
  if (!slot.plugged && mode == Replug::Fresh) slot.model->PowerUp();
  slot.plugged = true;
}

void SimBus::FailNext(uint16_t address, int count, int error) {
  std::lock_guard lock(mutex_);
  Slot& slot = SlotAt(address);
  // A count of zero or less cancels failures still pending.
  slot.fail_count = count > 0 ? count : 0;
  // Give the errno as a positive number; Transfer negates it.
  slot.fail_error = error;
}

void SimBus::SlowDown(uint16_t address, SimClock::Duration delay) {
  std::lock_guard lock(mutex_);
  SlotAt(address).delay = delay;
}

void SimBus::SetSpeed(uint32_t hertz) {
  std::lock_guard lock(mutex_);
  // Zero turns off the bus timing, while delays set by SlowDown still apply.
  hertz_ = hertz;
}

}  // namespace rackfs::sim
