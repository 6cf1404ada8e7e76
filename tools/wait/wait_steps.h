#pragma once

#include <poll.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wait_options.h"

namespace rackfs::wait {

// The steps that waiting on the files and following their events streams
// share.

using Clock = std::chrono::steady_clock;

// Writes "rackfs-wait: FILE: reason" to standard error; kExitError.
int Fail(std::string_view file, std::string_view reason);

// The whole content from offset 0: the read at offset 0 is what tells the
// daemon that this open file has seen the current value. False with the
// errno of the failed read.
bool TryReadWhole(int fd, std::string& content, int& error);

// When -t's quiet spell ends if it starts now; nothing without -t.
std::optional<Clock::time_point> DeadlineFrom(const WaitOptions& options);

// ppoll(2) until one of the descriptors is ready or the deadline passes
// (without one, for as long as it takes), again after a signal: the number
// ready, 0 at the deadline, -1 with errno.
int PollUntil(std::vector<pollfd>& polls, const std::optional<Clock::time_point>& deadline);

}  // namespace rackfs::wait
