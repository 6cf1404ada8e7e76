#pragma once

#include <linux/i2c.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "sim/device_model.h"
#include "sim/sim_clock.h"
#include "sim/transcript.h"

namespace rackfs::sim {

// One simulated adapter with the device models at its addresses. One request
// is one bus transaction: the bus's lock is held from its first message to
// its last, so the control calls of other threads see whole requests only.
class SimBus {
 public:
  static constexpr size_t kAddresses = 128;

  SimBus(int number, SimClock& clock, Transcript& transcript, SimClock::Duration epoch);

  int Number() const { return number_; }

  // One I2C_RDWR request as one transaction: the message count on success or
  // a negated errno value (-EREMOTEIO when an address has no module, or an
  // injected error). Messages run in order; a failing message ends the
  // request and none after it is carried out. Read messages are filled in
  // place.
  int Transfer(i2c_msg* msgs, size_t count);

  // Whether a module is plugged in at the 7-bit address (for a bus scan).
  bool Answers(uint16_t address) const;

  // Places a model at the address, plugged in and powered up.
  void Attach(uint16_t address, std::unique_ptr<DeviceModel> model);
  bool HasModel(uint16_t address) const;
  // Pulls the module out; it keeps its registers until plugged in again.
  void Unplug(uint16_t address);
  // Plugs the module back in: powered up fresh, or with its registers as
  // they were when it was pulled out.
  enum class Replug { Fresh, KeepRegisters };
  void Plug(uint16_t address, Replug mode = Replug::Fresh);

  // The next count requests that reach the address fail with the error.
  void FailNext(uint16_t address, int count, int error);

  // Every request that reaches the address takes this much longer (the
  // module stretches the clock, holding the bus); zero ends it.
  void SlowDown(uint16_t address, SimClock::Duration delay);

  // Models the time a real bus takes per byte; 0 removes the delay.
  void SetSpeed(uint32_t hertz);

  // Runs f on the model at the address (of type Model) under the bus's lock.
  // Throws std::invalid_argument if there is no such model.
  template <typename Model, typename F>
  decltype(auto) WithModel(uint16_t address, F&& f) {
    std::lock_guard lock(mutex_);
    return f(ModelAt<Model>(address));
  }
  template <typename Model, typename F>
  decltype(auto) WithModel(uint16_t address, F&& f) const {
    std::lock_guard lock(mutex_);
    return f(const_cast<SimBus*>(this)->ModelAt<Model>(address));
  }

 private:
  struct Slot {
    std::unique_ptr<DeviceModel> model;
    bool plugged = false;
    int fail_count = 0;
    int fail_error = 0;
    SimClock::Duration delay{};
  };

  template <typename Model>
  Model& ModelAt(uint16_t address) {
    auto* model =
        address < kAddresses ? dynamic_cast<Model*>(slots_[address].model.get()) : nullptr;
    if (model == nullptr) {
      throw std::invalid_argument("no such module at address " + std::to_string(address) +
                                  " on bus " + std::to_string(number_));
    }
    return *model;
  }
  Slot& SlotAt(uint16_t address);
  const Slot& SlotAt(uint16_t address) const;
  SimClock::Duration MessageTime(size_t bytes) const;

  const int number_;
  SimClock& clock_;
  Transcript& transcript_;
  const SimClock::Duration epoch_;
  mutable std::mutex mutex_;
  std::array<Slot, kAddresses> slots_;
  uint32_t hertz_ = 0;
};

}  // namespace rackfs::sim
