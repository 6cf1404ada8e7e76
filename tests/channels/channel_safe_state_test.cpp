/*
 * Checks how safe= keys in a names table become the state the outputs take when the program stops.
 * Text goes through TryParseChannelTable, which refuses faulty values, and SafeStateFromTable then
 * gathers the accepted ones. Digital outputs are read back as one 16-bit word per module with
 * channel n in bit n, analog outputs as volts per channel.
 */
#include "channels/channel_safe_state.h"

#include <gtest/gtest.h>

#include <string>

#include "channels/channel_table.h"

namespace rackfs {
namespace {

// The conversion runs even when the parse has failed, since EXPECT_TRUE only records the failure,
// so the text given here must be valid.
SafeState Parsed(const std::string& text) {
  ChannelTable table;
  std::string error;
  EXPECT_TRUE(TryParseChannelTable("t", text, table, error)) << error;
  return SafeStateFromTable(table);
}

TEST(ChannelSafeStateTest, WithoutSafeKeysEverythingIsOffAndZero) {
  const SafeState safe =
      Parsed("pump digital-output/0/channel/3\nvalve analog-output/1/channel/0\n");
  // The loop covers the two modules the table names without safe= as well as those it leaves out:
  // both must read as off and zero.
  for (int32_t m = 0; m < kModulesPerKind; ++m) {
    EXPECT_EQ(safe.Word(ModuleKind::DigitalOutput, m), 0) << m;
    EXPECT_EQ(safe.Channel(ModuleKind::AnalogOutput, m, 0), 0.0) << m;
    EXPECT_EQ(safe.Channel(ModuleKind::AnalogOutput, m, 1), 0.0) << m;
  }
}

TEST(ChannelSafeStateTest, ChannelsModulesAndVoltsEachSetTheirOwnOutputs) {
  const SafeState safe = Parsed(
      "fans   digital-output/2 safe=1000000000000001\n"  // channels 15 and 0
      "door   digital-output/1/channel/0 safe=0\n"
      "lamp   digital-output/1/channel/4 safe=1\n"
      "brake  digital-output/7/channel/15 safe=1\n"
      "flow   analog-output/3/channel/1 safe=2.5\n"
      "speed  analog-output/3/channel/0 safe=10\n"
      "trim   analog-output/0/channel/0 safe=.5\n");
  // The digits run from channel 15 down to channel 0, so the first 1 is bit 15 (0x8000) and the
  // last is bit 0 (0x0001), together 0x8001. Reading them the other way round would give the same
  // word here.
  EXPECT_EQ(safe.Word(ModuleKind::DigitalOutput, 2), 0x8001);
  // Two channel entries meet in one word: channel 0 adds nothing and channel 4 sets 1 << 4, which
  // is 0x0010.
  EXPECT_EQ(safe.Word(ModuleKind::DigitalOutput, 1), 0x0010);
  EXPECT_EQ(safe.Word(ModuleKind::DigitalOutput, 7), 0x8000);
  EXPECT_EQ(safe.Word(ModuleKind::DigitalOutput, 0), 0);
  // Exact comparison is sound because 2.5, 10 and 0.5 have exact binary forms; a value such as 0.1
  // would need a tolerance.
  EXPECT_EQ(safe.Channel(ModuleKind::AnalogOutput, 3, 1), 2.5);
  EXPECT_EQ(safe.Channel(ModuleKind::AnalogOutput, 3, 0), 10.0);
  EXPECT_EQ(safe.Channel(ModuleKind::AnalogOutput, 0, 0), 0.5);
  // Each kind keeps its own: module 3's word is not analog-output 3's volts.
  EXPECT_EQ(safe.Word(ModuleKind::DigitalOutput, 3), 0);
}

TEST(ChannelSafeStateTest, AFaultySafeValueNamesTheFileAndLine) {
  struct Case {
    const char* Line;
    const char* Error;
  };
  // A module takes exactly 16 digits, so both 1 digit and 17 are refused. 1e1 would be 10 volts,
  // within the range, but exponents are not accepted. nan is neither below 0 nor above 10, so a
  // check that only looks for values outside the bounds would let it through.
  const Case cases[] = {
      {"x digital-output/0/channel/3 safe=2",
       "t:2: safe= on digital-output/0/channel/3 takes 0 or 1, not '2'"},
      {"x digital-output/0/channel/3 safe=on",
       "t:2: safe= on digital-output/0/channel/3 takes 0 or 1, not 'on'"},
      {"x digital-output/0/channel/3 safe=",
       "t:2: safe= on digital-output/0/channel/3 takes 0 or 1, not ''"},
      {"x digital-output/0 safe=1",
       "t:2: safe= on digital-output/0 takes 16 digits 0 and 1 (channel 15 first, as state.txt "
       "reads), not '1'"},
      {"x digital-output/0 safe=00000000000000002",
       "t:2: safe= on digital-output/0 takes 16 digits 0 and 1 (channel 15 first, as state.txt "
       "reads), not '00000000000000002'"},
      {"x analog-output/1/channel/0 safe=10.5",
       "t:2: safe= on analog-output/1/channel/0 takes volts from 0 to 10, not '10.5'"},
      {"x analog-output/1/channel/0 safe=-1",
       "t:2: safe= on analog-output/1/channel/0 takes volts from 0 to 10, not '-1'"},
      {"x analog-output/1/channel/0 safe=1e1",
       "t:2: safe= on analog-output/1/channel/0 takes volts from 0 to 10, not '1e1'"},
      {"x analog-output/1/channel/0 safe=nan",
       "t:2: safe= on analog-output/1/channel/0 takes volts from 0 to 10, not 'nan'"},
      {"x analog-output/1 safe=0",
       "t:2: safe= on analog-output/1 needs a channel (analog-output/1/channel/0): volts are per "
       "channel"},
      {"x digital-input/0/channel/1 safe=0",
       "t:2: safe= on digital-input/0/channel/1: an input has no safe state"},
      {"x analog-input/0/channel/1 safe=0",
       "t:2: safe= on analog-input/0/channel/1: an input has no safe state"},
      {"x digital-output/0/channel/1 safe=0 safe=1", "t:2: key 'safe' is given twice"},
  };
  for (const Case& c : cases) {
    ChannelTable table;
    std::string error;
    // The faulty line ends without a line feed, so the last line must be checked even when the
    // text stops there.
    EXPECT_FALSE(
        TryParseChannelTable("t", std::string("ok digital-output/1\n") + c.Line, table, error))
        << c.Line;
    EXPECT_EQ(error, c.Error) << c.Line;
  }
}

}  // namespace
}  // namespace rackfs
