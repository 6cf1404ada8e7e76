#pragma once

#include <functional>

namespace rackfs::testing_support {

// The allocations the operation makes on the calling thread, counted by the
// global operator new this library replaces: a program that links it
// counts nothing else, and other threads' allocations never count. Build
// the operation (and whatever it captures) before the call.
int AllocationsOf(const std::function<void()>& operation);

}  // namespace rackfs::testing_support
