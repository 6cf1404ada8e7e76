#pragma once

#include <string_view>

namespace rackfs::LibFuse {

// Routes libfuse's log lines to standard error as whole lines, dropping the
// one spurious warning that some releases print at every start.
void InstallLogFilter();
// True for the log line that InstallLogFilter drops.
bool IsSpuriousLogLine(std::string_view line);

}  // namespace rackfs::LibFuse
