/*
 * Formats bus requests as text lines and, separately, hands each recorded request to a sink, a
 * list in memory, or both. One mutex guards the list, the sink and the keep flag. Both setters
 * recompute an atomic flag from the last two, so that callers can ask without the lock whether an
 * entry is wanted.
 */
#include "sim/transcript.h"

#include <cstdio>
#include <utility>

namespace rackfs::sim {

std::string FormatTranscriptEntry(const TranscriptEntry& entry) {
  char buffer[48];
  // Whole microseconds, rounded toward zero: 35120999 ns gives 35120, printed as 0.035120.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(entry.Time).count();
  std::snprintf(buffer, sizeof buffer, "%lld.%06lld bus=%d",
                static_cast<long long>(micros / 1000000), static_cast<long long>(micros % 1000000),
                entry.Bus);
  std::string line = buffer;
  for (const TranscriptMessage& message : entry.Messages) {
    std::snprintf(buffer, sizeof buffer, " %c%02X[", message.Read ? 'R' : 'W', message.Address);
    line += buffer;
    // A zero-length read has matching sizes, so it prints empty brackets rather than "?0".
    if (message.Read && message.Bytes.size() != message.Length) {
      // A read the request never reached: only its length is known.
      line += '?';
      line += std::to_string(message.Length);
    } else {
      for (size_t i = 0; i < message.Bytes.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, i == 0 ? "%02X" : " %02X", message.Bytes[i]);
        line += buffer;
      }
    }
    line += "]";
  }
  if (entry.Result >= 0) {
    line += " ok";
  } else {
    line += " errno=";
    line += std::to_string(-entry.Result);
  }
  return line;
}

void Transcript::Record(TranscriptEntry entry) {
  std::lock_guard lock(mutex_);
  // The sink must see the entry before the move below takes its contents.
  if (sink_) sink_(entry);
  if (keep_) entries_.push_back(std::move(entry));
}

std::vector<TranscriptEntry> Transcript::Entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void Transcript::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

void Transcript::SetSink(Sink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
  wanted_ = keep_ || sink_;
}

void Transcript::SetKeeping(bool keep) {
  std::lock_guard lock(mutex_);
  keep_ = keep;
  wanted_ = keep_ || sink_;
}

}  // namespace rackfs::sim
