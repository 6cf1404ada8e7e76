#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "modules/module_kinds.h"

namespace rackfs {

// The length of each file format's content.
// A digital module's state word as text (a digit per channel, the highest
// first, and a line feed) and as its bytes, low byte first.
constexpr size_t ModuleStateTextLength(int32_t stateWidth) {
  return static_cast<size_t>(stateWidth) + 1;
}
constexpr size_t ModuleStateBinaryLength(int32_t stateWidth) {
  return (static_cast<size_t>(stateWidth) + 7) / 8;
}
inline constexpr size_t kChannelStateTextLength = 2;    // a digit and a line feed
inline constexpr size_t kChannelStateBinaryLength = 1;  // 0 or 1
inline constexpr size_t kBinary32Length = 4;            // a little-endian binary32
inline constexpr size_t kRawBinaryLength = 2;           // the code, little-endian
// The area an analog text is rendered in; its files report this size,
// more than their text holds.
inline constexpr size_t kAnalogContentArea = 32;
// The watchdog file's text ("timeout 86400\nleft 86400.000\nexpired yes\n"
// at most, 41 bytes) and its reported size.
inline constexpr size_t kWatchdogTextArea = 48;
// What an open file keeps of a content, and a read renders into.
inline constexpr size_t kLargestContent = std::max(kAnalogContentArea, kWatchdogTextArea);
// A count's text (at most 20 digits and a line feed) and its reported size.
inline constexpr size_t kCountTextArea = 21;
// The largest content of any file: a state word of the widest kind.
static_assert(kAnalogContentArea >= ModuleStateTextLength(kMaxStateWidth));

}  // namespace rackfs
