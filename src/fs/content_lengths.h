#pragma once

#include <cstddef>

namespace rackfs {

// The length of each file format's content.
inline constexpr size_t kModuleStateTextLength = 17;    // sixteen digits and a line feed
inline constexpr size_t kModuleStateBinaryLength = 2;   // the word, little-endian
inline constexpr size_t kChannelStateTextLength = 2;    // a digit and a line feed
inline constexpr size_t kChannelStateBinaryLength = 1;  // 0 or 1
inline constexpr size_t kBinary32Length = 4;            // a little-endian binary32
inline constexpr size_t kRawBinaryLength = 2;           // the code, little-endian
// The area an analog text is rendered in; its files report this size,
// more than their text holds.
inline constexpr size_t kAnalogContentArea = 32;
// The watchdog file's text ("timeout 86400\nleft 86400.000\n" at most) and
// its reported size.
inline constexpr size_t kWatchdogTextArea = 32;

}  // namespace rackfs
