/*
 * Opens the file once for appending, creating it if needed and keeping its old content, then
 * writes each entry as one formatted line; a failed open throws with the errno text.
 */
#include "sim/server/transcript_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/console.h"

namespace rackfs::sim {

TranscriptFile::TranscriptFile(const std::string& path)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {
  if (!fd_.Valid()) {
    throw std::runtime_error("cannot open the transcript file " + path + ": " +
                             std::strerror(errno));
  }
}

void TranscriptFile::Record(const TranscriptEntry& entry) const {
  Console::WriteLine(fd_.Get(), FormatTranscriptEntry(entry));
}

}  // namespace rackfs::sim
