/*
 * Runs module discovery over simulated buses 1 to 3 of a rack, then empties the transcript, so a
 * test sees just its own traffic. Taking the wire copies the transcript and clears it, so each
 * call returns what came since the one before. Standard error is captured by pointing descriptor 2
 * at a memory file and pointing it back in the destructor.
 */
#include "rack_fixture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <stdexcept>

#include "modules/discovery.h"
#include "simulated_i2c_bus.h"

namespace rackfs::testing {

RackState::RackState(std::unique_ptr<sim::Rack> rack) : rack_(std::move(rack)) {
  InitializeModules(modules_, std::make_unique<testing::SimulatedI2cBus>(rack_->Bus(1)),
                    std::make_unique<testing::SimulatedI2cBus>(rack_->Bus(2)),
                    std::make_unique<testing::SimulatedI2cBus>(rack_->Bus(3)), false);
  rack_->ClearTranscript();
}

std::vector<std::string> RackState::TakeWire() {
  std::vector<std::string> wire;
  for (const sim::TranscriptEntry& entry : rack_->Transcript()) {
    // The transcript's line without its time.
    const std::string line = sim::FormatTranscriptEntry(entry);
    wire.push_back(line.substr(line.find(' ') + 1));
  }
  rack_->ClearTranscript();
  return wire;
}

StderrCapture::StderrCapture() {
  file_ = ::memfd_create("stderr-capture", 0);
  saved_ = ::dup(STDERR_FILENO);
  if (file_ < 0 || saved_ < 0 || ::dup2(file_, STDERR_FILENO) < 0) {
    throw std::runtime_error("cannot capture standard error");
  }
}

StderrCapture::~StderrCapture() {
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  ::close(file_);
}

std::string StderrCapture::Text() const {
  std::string text;
  char buffer[4096];
  off_t offset = 0;
  // pread leaves the file offset alone. Descriptor 2 shares that offset, so later output still
  // lands at the end.
  for (ssize_t n; (n = ::pread(file_, buffer, sizeof buffer, offset)) > 0; offset += n) {
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

std::string Binary32(float value) {
  const auto bits = std::bit_cast<uint32_t>(value);
  std::string bytes(4, '\0');
  // Shifting fixes the byte order on any host: 10.0 is 0x41200000 and gives 00 00 20 41.
  for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return bytes;
}

}  // namespace rackfs::testing
