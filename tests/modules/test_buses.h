#pragma once

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modules/i2c_bus.h"
#include "sim/rack.h"
#include "simulated_i2c_bus.h"

namespace rackfs::testing {

// A simulated bus with hooks around each request: a chosen request can be
// failed, and a pause after each request widens the window in which an
// unserialised driver would let another thread in.
class HookedBus : public testing::SimulatedI2cBus {
 public:
  using SimulatedI2cBus::SimulatedI2cBus;

  // The request with this number (1 = the next one) fails with the error.
  void FailRequest(int number, int error) {
    fail_at_ = requests_.load() + number;
    fail_error_ = error;
  }
  void SetAfterTransfer(std::function<void()> after) { after_ = std::move(after); }

 protected:
  int Transfer(i2c_rdwr_ioctl_data& request) override {
    const int number = ++requests_;
    const int result = number == fail_at_ ? -fail_error_ : SimulatedI2cBus::Transfer(request);
    if (after_) after_();
    return result;
  }

 private:
  std::atomic<int> requests_{0};
  int fail_at_ = 0;
  int fail_error_ = 0;
  std::function<void()> after_;
};

// The wire part of a transcript line (no time), e.g. "bus=1 W48[01 C0 83] ok".
inline std::string WireText(const sim::TranscriptEntry& entry) {
  const std::string line = sim::FormatTranscriptEntry(entry);
  return line.substr(line.find(' ') + 1);
}

inline std::vector<std::string> WireTexts(const std::vector<sim::TranscriptEntry>& entries) {
  std::vector<std::string> texts;
  for (const auto& entry : entries) texts.push_back(WireText(entry));
  return texts;
}

// A rack and one daemon bus per rack bus.
struct SimulatedRack {
  explicit SimulatedRack(sim::RackBuilder builder) : rack(builder.Build()) {
    for (int i = 0; i < 3; ++i) {
      buses[static_cast<size_t>(i)] = std::make_unique<HookedBus>(rack->Bus(i + 1));
    }
  }
  HookedBus& Bus(int number) { return *buses[static_cast<size_t>(number - 1)]; }
  std::vector<std::string> Wire() const { return WireTexts(rack->Transcript()); }

  std::unique_ptr<sim::Rack> rack;
  std::array<std::unique_ptr<HookedBus>, 3> buses;
};

}  // namespace rackfs::testing
