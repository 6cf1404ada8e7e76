/*
 * Checks that time values are cut down, never rounded up, to whole multiples of 100 ns: 199
 * becomes 100 and 999,999,999 becomes 999,999,900.
 */
#include "fuse/timespec.h"

#include <gtest/gtest.h>

namespace rackfs {
namespace {

TEST(TimespecTest, TruncatesNanosecondsTo100nsUnits) {
  struct Case {
    long in;
    long out;
  } cases[] = {{0, 0}, {99, 0}, {100, 100}, {199, 100}, {999'999'999, 999'999'900}};
  for (const Case& c : cases) {
    const timespec t = Timespec::TruncateTo100ns(timespec{1234, c.in});
    EXPECT_EQ(t.tv_sec, 1234);
    EXPECT_EQ(t.tv_nsec, c.out) << c.in;
  }
}

TEST(TimespecTest, ClockReadingIsAMultipleOf100AndCurrent) {
  timespec before{};
  ::clock_gettime(CLOCK_REALTIME, &before);
  for (int i = 0; i < 1000; ++i) {
    const timespec now = Timespec::FromUtcNow();
    ASSERT_EQ(now.tv_nsec % 100, 0);
    // Only seconds are compared, since truncation can put the nanoseconds below those of the
    // earlier, untruncated reading.
    ASSERT_GE(now.tv_sec, before.tv_sec);
  }
}

}  // namespace
}  // namespace rackfs
