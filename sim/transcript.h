#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace rackfs::sim {

// One message of a request as it went over the wire.
struct TranscriptMessage {
  uint16_t Address = 0;
  bool Read = false;
  // The message's length field.
  uint16_t Length = 0;
  // Write messages: the bytes sent. Read messages: the bytes the device
  // returned, or empty when the request failed before this message.
  std::vector<uint8_t> Bytes;
};

// One request (one I2C_RDWR call) on one bus.
struct TranscriptEntry {
  int Bus = 0;
  // When the request started, measured from the rack's creation.
  std::chrono::nanoseconds Time{0};
  // The message count on success, a negated errno value on failure.
  int Result = 0;
  std::vector<TranscriptMessage> Messages;
};

// One line, e.g. "0.035120 bus=1 W48[01 C0 83] ok" or
// "0.000012 bus=3 W21[00 00 00] errno=121".
std::string FormatTranscriptEntry(const TranscriptEntry& entry);

// The record of every request of a rack, in the order the buses carried them
// out. Safe to use from any thread.
class Transcript {
 public:
  using Sink = std::function<void(const TranscriptEntry&)>;

  void Record(TranscriptEntry entry);
  std::vector<TranscriptEntry> Entries() const;
  void Clear();
  // Called for every new entry, under the transcript's lock (so calls arrive
  // in order); a sink must not call back into the rack. Empty to remove.
  void SetSink(Sink sink);
  // Whether entries are kept in memory (default yes). A long-running server
  // that only streams to a sink turns keeping off.
  void SetKeeping(bool keep);
  // Whether a new entry would be kept or streamed; when not, the buses skip
  // building it.
  bool Wanted() const { return wanted_.load(std::memory_order_relaxed); }

 private:
  mutable std::mutex mutex_;
  std::vector<TranscriptEntry> entries_;
  Sink sink_;
  bool keep_ = true;
  std::atomic<bool> wanted_{true};
};

}  // namespace rackfs::sim
