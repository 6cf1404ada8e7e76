/*
 * Checks how numbers become file text and how written text becomes channel states, raw codes and
 * doubles. The cases sit mainly in tables run by one loop, with the input streamed on failure so
 * that the failing row can be found. Each parser test first sets its output to a value the row
 * does not expect, so the loops also prove that a refused text writes off, 0 or 0.0 instead of
 * leaving the old value. No test needs a rack or state from another.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "fs/content_parsers.h"
#include "fs/content_render.h"
#include "fs/number_text.h"
#include "modules/analog_input_module.h"

namespace rackfs {
namespace {

using namespace std::string_literals;

// The span is cut to area while the array stays at 64 bytes, so area must not exceed 64. A
// returned length of 0 becomes an empty string, which is how the callers see that a number did not
// fit.
std::string Format(double value, size_t area = 32) {
  std::array<char, 64> buffer{};
  const int32_t length = FormatDoubleWithNewline(std::span(buffer.data(), area), value);
  return std::string(buffer.data(), static_cast<size_t>(length));
}

// Rounding is judged on the exact binary value. 0.03125 and 0.09375 are exact ties, so they go to
// the even last digits 2 and 8. 0.00005 and 0.00015 have no exact double, and the side on which
// the stored value lies decides. Scaling by 10000 before rounding could lose that side.
TEST(FormatDoubleTest, FourDecimalsFromTheExactBinaryValue) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0000\n"},     {12.288, "12.2880\n"},
      {10.0, "10.0000\n"},   {20480.0 / 4095, "5.0012\n"},
      {0.03125, "0.0312\n"},                         // an exact tie goes to the even digit
      {0.09375, "0.0938\n"}, {0.00005, "0.0001\n"},  // just above the tie in binary
      {0.00015, "0.0001\n"},                         // just below it
      {-1.5, "-1.5000\n"},   {1e20, "100000000000000000000.0000\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.value), c.text) << c.value;
}

// "12.2880" takes seven characters and the line feed an eighth, so 8 is the smallest area that
// works. 1e30 needs 31 digits, the point, four decimals and the line feed, 37 in all, against the
// default 32. Nothing is cut short: the result is the whole text or none.
TEST(FormatDoubleTest, TextThatDoesNotFitGivesNothing) {
  EXPECT_EQ(Format(12.288, 8), "12.2880\n");
  EXPECT_EQ(Format(12.288, 7), "");  // no room for the line feed
  EXPECT_EQ(Format(12.288, 3), "");
  EXPECT_EQ(Format(1e30), "");
}

TEST(FormatUnsignedTest, PlainDecimal) {
  std::array<char, 32> buffer{};
  for (auto [value, text] : {std::pair{0u, "0\n"}, {4095u, "4095\n"}, {65535u, "65535\n"}}) {
    const int32_t length = FormatUnsignedWithNewline(buffer, value);
    EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(length)), text);
  }
  // Five digits fill the buffer and leave no room for the line feed, so the length must be 0.
  std::array<char, 5> small{};
  EXPECT_EQ(FormatUnsignedWithNewline(small, 65535u), 0);
}

// Codes are unsigned: 65535 gives 24.5764 volts, twice the 12.2880 of 32767 plus one step of about
// 0.0004, and is not read as -1. One step in amps is too small to show in four decimals.
TEST(AnalogInputScalingTest, VoltsAndAmpsOfChosenCodes) {
  struct Case {
    uint16_t raw;
    const char* volts;
    const char* amps;
  } cases[] = {
      {32767, "12.2880\n", "0.0246\n"},
      {65535, "24.5764\n", "0.0492\n"},
      {1, "0.0004\n", "0.0000\n"},
      {0, "0.0000\n", "0.0000\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Format(AnalogInputModule::RawToVolts(c.raw)), c.volts) << c.raw;
    EXPECT_EQ(Format(AnalogInputModule::RawToAmps(c.raw)), c.amps) << c.raw;
  }
}

// Trimming works on the two ends only, so the space inside "1 2" stays. Vertical tab and form feed
// stay too, although isspace would count them.
TEST(TrimTest, OnlySpaceTabCarriageReturnAndLineFeed) {
  EXPECT_EQ(TrimAsciiWhitespace(" \t\r\n1 2\n\r\t "), "1 2");
  EXPECT_EQ(TrimAsciiWhitespace("   \n"), "");
  EXPECT_EQ(TrimAsciiWhitespace(""), "");
  EXPECT_EQ(TrimAsciiWhitespace("\v1\f"), "\v1\f");
  // The s suffix keeps the zero byte, where a plain literal would end at it. The literal is split
  // because "\01" would be read as one octal escape.
  EXPECT_EQ(TrimAsciiWhitespace("\0"s
                                "1"),
            "\0"s
            "1");
  // Split for a similar reason: a hex escape takes every hex digit that follows, so the 1 would
  // join it.
  EXPECT_EQ(TrimAsciiWhitespace("\xa0"
                                "1"),
            "\xa0"
            "1");
}

TEST(ParseChannelStateTest, OneDigitZeroOrOne) {
  struct Case {
    // A std::string, since "1\0" held as a plain pointer would end at the zero byte and pass as
    // "1".
    std::string text;
    bool ok;
    bool on;
  } cases[] = {
      {"1", true, true},     {" 1 ", true, true},   {"1\r\n", true, true},  {"\t0\n", true, false},
      {"0", true, false},    {"10", false, false},  {"2", false, false},    {"", false, false},
      {" \n", false, false}, {"\v1", false, false}, {"1\0"s, false, false}, {"on", false, false},
  };
  for (const Case& c : cases) {
    // Starting from the opposite of the expected value makes an output that was never written fail
    // the second check.
    bool on = !c.on;
    EXPECT_EQ(TryParseChannelState(c.text, on), c.ok) << c.text;
    EXPECT_EQ(on, c.on) << c.text;
  }
}

// The leftmost digit is the highest channel and the rightmost is channel 0, so "0000000000001000"
// sets bit 3 and gives 0x0008.
TEST(ParseStateTest, ADigitPerChannelTheHighestFirst) {
  struct Case {
    const char* text;
    // The trimmed text must have exactly this many digits. A shorter one is refused, not filled up
    // with zeros.
    int32_t width;
    bool ok;
    uint16_t state;
  } cases[] = {
      {"0000000000000001", 16, true, 0x0001},
      {"0000000000000001\n", 16, true, 0x0001},
      {"1000000000000001", 16, true, 0x8001},
      {" 1111111111111111\r\n", 16, true, 0xFFFF},
      {"0000000000001000", 16, true, 0x0008},
      {"000000000000001", 16, false, 0},
      {"00000000000000001", 16, false, 0},
      {"00000000 00000001", 16, false, 0},
      {"000000000000000x", 16, false, 0},
      {"000000000000000\v", 16, false, 0},
      {"", 16, false, 0},
      // A module of eight channels.
      {"10000001", 8, true, 0x0081},
      {"00000001\n", 8, true, 0x0001},
      {"0000000000000001", 8, false, 0},
      {"0000001", 8, false, 0},
  };
  for (const Case& c : cases) {
    uint16_t state = 0x5555;
    EXPECT_EQ(TryParseState(c.text, c.width, state), c.ok) << c.text;
    EXPECT_EQ(state, c.state) << c.text;
  }
}

// Leading zeros are free, so the length of the text cannot serve as the range check. 4294967296 is
// 2 to the power 32 and would wrap to an acceptable 0 in 32 bits; it must be refused as too large.
// A minus sign is allowed only where the value is still zero.
TEST(ParseRawValueTest, SignedDecimalZeroTo4095) {
  struct Case {
    const char* text;
    bool ok;
    uint16_t raw;
  } cases[] = {
      {"4095", true, 4095},
      {"0012", true, 12},
      {"+12", true, 12},
      {"-0", true, 0},
      {"-000", true, 0},
      {"0", true, 0},
      {" 7\r\n", true, 7},
      {"0000000000000000000000004095", true, 4095},
      {"4096", false, 0},
      {"-1", false, 0},
      {"1e3", false, 0},
      {"0x10", false, 0},
      {"12.0", false, 0},
      {"1 2", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"++1", false, 0},
      {"+-1", false, 0},
      {"4294967296", false, 0},
      {"99999999999999999999", false, 0},
      {"-2147483648", false, 0},
      {"1,000", false, 0},
      {"\v1", false, 0},
  };
  for (const Case& c : cases) {
    uint16_t raw = 0x5555;
    EXPECT_EQ(TryParseRawValue(c.text, raw), c.ok) << c.text;
    EXPECT_EQ(raw, c.raw) << c.text;
  }
}

// Values are compared exactly, so each text must give the nearest double. A number too small for a
// double is accepted as 0, and a zero stays zero whatever its exponent.
TEST(ParseDoubleTest, AcceptsFiniteDecimalNumbers) {
  struct Case {
    std::string text;
    double value;
  } cases[] = {
      {"5", 5.0},
      {"5.", 5.0},
      {".5", 0.5},
      {"5e-1", 0.5},
      {"+2.50", 2.5},
      {"2.5E0", 2.5},
      {"2.5e+0", 2.5},
      {" 10\n", 10.0},
      {"0.1", 0.1},
      {"3.14159265358979323846264338327950288", 3.141592653589793},
      {"9007199254740993", 9007199254740992.0},  // a tie, to the even neighbour
      {"10.00000000000000000000000000001", 10.0},
      {"1e-310", 1e-310},
      {"1e-400", 0.0},  // below the double range
      {"0." + std::string(400, '0') + "1", 0.0},
      {"0e99999999999999999999", 0.0},
  };
  for (const Case& c : cases) {
    double value = -1;
    EXPECT_TRUE(TryParseDouble(c.text, value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  // Kept out of the table because -0.0 equals 0.0, so only the sign bit shows that the minus
  // survived.
  double negativeZero = 1;
  EXPECT_TRUE(TryParseDouble("-0", negativeZero));
  EXPECT_TRUE(negativeZero == 0.0 && std::signbit(negativeZero));
}

// Too large is an error, unlike too small, whether it comes from an exponent or from 400 written
// zeros. Names such as "nan" and "inf", hex forms and digit separators are refused even though
// some library parsers take them.
TEST(ParseDoubleTest, RefusesEverythingElse) {
  for (const std::string& text :
       {"5,0"s,   "."s,     "1e"s,       "5e+"s,    "e5"s,
        "nan"s,   "NaN"s,   "Infinity"s, "-inf"s,   "inf"s,
        "0x1p3"s, "0x10"s,  "1e400"s,    "-1e400"s, "1" + std::string(400, '0'),
        ""s,      " \r\n"s, "1 2"s,      "+-5"s,    "--5"s,
        "1.2.3"s, "1_000"s, "\xd9\xa3"s, "\v5"s,    "5\0"s,
        "5f"s}) {
    double value = -1;
    EXPECT_FALSE(TryParseDouble(text, value)) << text;
    EXPECT_EQ(value, 0.0) << text;
  }
}

}  // namespace
}  // namespace rackfs
