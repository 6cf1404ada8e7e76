// Numbers as people write them on a command line, in a table or in the
// service manager's variables: what is taken, what is refused, and that a
// refused text leaves the value as it was.
#include "common/plain_decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace rackfs {
namespace {

// Each text goes into a variable already holding a value, so a row checks two things: the answer,
// and that a refused text wrote nothing. Signs, exponents, blanks and units are refused; a point
// may stand first or last but not alone.
TEST(PlainDecimalTest, TakesDigitsWithOnePointAtMost) {
  const struct {
    std::string_view Text;
    std::optional<double> Value;
  } cases[] = {
      {"5", 5.0}, {"2.5", 2.5},  {".5", 0.5}, {"5.", 5.0}, {"007", 7.0}, {"", {}},
      {".", {}},  {"1.2.3", {}}, {"-1", {}},  {"+1", {}},  {"1e1", {}},  {" 5", {}},
      {"5 ", {}}, {"5s", {}},    {"inf", {}}, {"nan", {}}, {"0x10", {}}, {"1,5", {}},
  };
  for (const auto& c : cases) {
    // With signs refused, no text can parse to -7, so this value still there means untouched.
    double value = -7;
    EXPECT_EQ(TryParsePlainDecimal(c.Text, value), c.Value.has_value()) << c.Text;
    EXPECT_EQ(value, c.Value.value_or(-7)) << c.Text;
  }
}

TEST(WholeNumberTest, TakesDigitsAloneThatFitTheType) {
  const struct {
    std::string_view Text;
    // Empty for a text that must be refused.
    std::optional<uint64_t> Value;
  } cases[] = {
      {"0", 0u},
      {"80", 80u},
      {"0080", 80u},
      {"4294967295", 4294967295u},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", {}},
      {"", {}},
      {"-1", {}},
      {"+1", {}},
      {"-0", {}},
      {"1.0", {}},
      {"1e3", {}},
      {" 1", {}},
      {"1 ", {}},
      {"1\n", {}},
      {"0x1F", {}},
      {"12a", {}},
  };
  for (const auto& c : cases) {
    // No row expects 7, so a refused text that stored anything would show.
    uint64_t value = 7;
    EXPECT_EQ(TryParseWholeNumber(c.Text, value), c.Value.has_value()) << c.Text;
    EXPECT_EQ(value, c.Value.value_or(7)) << c.Text;
  }
}

// Takes the largest value of a type, then the number one above it. The accepted value stays in the
// variable as the mark that the refused call must leave.
TEST(WholeNumberTest, RefusesWhatDoesNotFitTheType) {
  uint32_t small = 7;
  EXPECT_TRUE(TryParseWholeNumber("4294967295", small));
  EXPECT_EQ(small, UINT32_MAX);
  EXPECT_FALSE(TryParseWholeNumber("4294967296", small));
  EXPECT_EQ(small, UINT32_MAX);

  int port = 7;
  EXPECT_TRUE(TryParseWholeNumber("2147483647", port));
  EXPECT_EQ(port, INT32_MAX);
  EXPECT_FALSE(TryParseWholeNumber("2147483648", port));

  long long microseconds = 7;
  EXPECT_TRUE(TryParseWholeNumber("9223372036854775807", microseconds));
  EXPECT_EQ(microseconds, INT64_MAX);
  EXPECT_FALSE(TryParseWholeNumber("9223372036854775808", microseconds));
  EXPECT_EQ(microseconds, INT64_MAX);
}

// How messages quote a number the user gave.
TEST(ShortestTextTest, IsTheShortestSpelling) {
  EXPECT_EQ(ShortestText(5.0), "5");
  // No double is exactly 0.1, so this fails if the digits of the stored value are printed.
  EXPECT_EQ(ShortestText(0.1), "0.1");
  EXPECT_EQ(ShortestText(2.5), "2.5");
  EXPECT_EQ(ShortestText(86400.0), "86400");
}

}  // namespace
}  // namespace rackfs
