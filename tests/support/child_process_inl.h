/*
 * Tests the condition before it looks at the steady clock, so even a zero timeout gives the
 * condition one try.
 */
#pragma once

#include <thread>

namespace rackfs::testing_support {

template <typename Predicate>
bool WaitUntil(Predicate predicate, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace rackfs::testing_support
