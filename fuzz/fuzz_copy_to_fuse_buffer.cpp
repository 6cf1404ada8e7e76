// The copy of rendered content into libfuse's buffer, with any content
// length, size and offset: it may only ever copy the bytes from the offset
// to the end of the content, cut to the size, and never touch more of the
// destination than it reports.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "fs/file_operations.h"
#include "require.h"

namespace {

template <typename T>
T Take(const uint8_t*& data, size_t& size) {
  T value{};
  const size_t n = size < sizeof value ? size : sizeof value;
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kArea = 64;
  constexpr size_t kDestination = 96;
  const auto length = static_cast<int32_t>(Take<uint8_t>(data, size) % (kArea + 1));
  const auto requested = Take<uint64_t>(data, size);
  auto offset = Take<int64_t>(data, size);
  // Mostly small offsets, so that most inputs copy something.
  if ((offset & 1) == 0) offset = (offset >> 1) % static_cast<int64_t>(kArea + 8);

  std::array<char, kArea> content{};
  for (size_t i = 0; i < kArea; ++i) content[i] = static_cast<char>(i * 7 + 1);
  std::array<char, kDestination> destination;
  destination.fill('#');
  // The size may be anything; the buffer behind it only has to hold what the
  // content can give, which is at most the content length.
  const int32_t copied =
      rackfs::CopyToFuseBuffer(content.data(), length, destination.data(), requested, offset);

  const bool inRange = offset >= 0 && offset < length;
  if (!inRange) {
    Require(copied == 0);
  } else {
    uint64_t expected = static_cast<uint64_t>(length - offset);
    const uint64_t cap = std::min<uint64_t>(requested, std::numeric_limits<int32_t>::max());
    if (cap < expected) expected = cap;
    Require(copied == static_cast<int32_t>(expected));
    Require(std::memcmp(destination.data(), content.data() + offset, expected) == 0);
  }
  for (size_t i = static_cast<size_t>(copied < 0 ? 0 : copied); i < kDestination; ++i) {
    Require(destination[i] == '#');
  }
  return 0;
}
