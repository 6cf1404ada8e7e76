#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "common/local_timestamp.h"

namespace rackfs::wait {

// How a content is shown: a text file without its final line feed, a binary
// file as upper-case hexadecimal byte pairs separated by spaces ("01 80").
std::string ShowContent(std::string_view content, bool binary);

// "FILE: CONTENT".
std::string ChangeLine(std::string_view file, std::string_view shown);

// The change lines of -f carry the time as the daemon's event lines do.
using rackfs::FormatTimestamp;
using rackfs::LocalTimestamp;

}  // namespace rackfs::wait
