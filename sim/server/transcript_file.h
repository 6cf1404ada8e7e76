#pragma once

#include <string>

#include "common/unique_fd.h"
#include "sim/transcript.h"

namespace rackfs::sim {

// Appends one line per transfer to a file, as the transfer happens, so the
// file can be followed with tail -f while the daemon runs.
class TranscriptFile {
 public:
  // Throws std::runtime_error when the file cannot be opened.
  explicit TranscriptFile(const std::string& path);

  void Record(const TranscriptEntry& entry) const;

 private:
  UniqueFd fd_;
};

}  // namespace rackfs::sim
