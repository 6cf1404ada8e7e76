/*
 * Checks that a list of strings becomes an argument vector as C code expects it: a count, one
 * terminated string per entry and a null pointer after the last.
 */
#include "fuse/argv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace rackfs {
namespace {

TEST(ArgvTest, ThreeStringsGiveCountThreeAndANullTerminatedVector) {
  const std::vector<std::string> strings{"rackfs", "-f", "/mnt/io"};
  Argv argv = Argv::FromStrings(strings);
  ASSERT_EQ(argv.count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(argv.data()[i], strings[static_cast<size_t>(i)].c_str());
    EXPECT_EQ(argv.data()[i][strings[static_cast<size_t>(i)].size()], '\0');
  }
  EXPECT_EQ(argv.data()[3], nullptr);
}

TEST(ArgvTest, KeepsBytesAsGivenIncludingUtf8AndEmptyStrings) {
  const std::vector<std::string> strings{"/mnt/\xc3\xa9t\xc3\xa9", "", "\xff\xfe"};
  Argv argv = Argv::FromStrings(strings);
  ASSERT_EQ(argv.count(), 3);
  // The length is counted in bytes, 10 here, because each accented letter takes two. The third
  // string is not valid UTF-8 and must still pass through unchanged.
  EXPECT_EQ(std::strlen(argv.data()[0]), strings[0].size());
  EXPECT_STREQ(argv.data()[0], strings[0].c_str());
  EXPECT_STREQ(argv.data()[1], "");
  EXPECT_STREQ(argv.data()[2], "\xff\xfe");
}

TEST(ArgvTest, EmptyListIsJustTheTerminator) {
  Argv argv = Argv::FromStrings({});
  EXPECT_EQ(argv.count(), 0);
  EXPECT_EQ(argv.data()[0], nullptr);
}

// A short string may keep its characters inside the string object, so pointers into such storage
// could dangle once it moves.
TEST(ArgvTest, MovedVectorStaysValid) {
  const std::vector<std::string> strings{"a", "bb"};
  Argv moved = Argv::FromStrings(strings);
  Argv argv = std::move(moved);
  EXPECT_STREQ(argv.data()[1], "bb");
}

}  // namespace
}  // namespace rackfs
