/*
 * Checks how the debounce= and count= keys of a names table become per-channel input settings, and
 * which level changes each kind of counting takes. Table text passes through TryParseChannelTable
 * and then InputSettingsFromTable, so a faulty value is already refused in the parse, with the
 * table name and line in the message. CountsEdge is checked apart from the tables, on plain pairs
 * of levels.
 */
#include "channels/channel_inputs.h"

#include <gtest/gtest.h>

#include <string>

#include "channels/channel_table.h"

namespace rackfs {
namespace {

// A failed parse is recorded by EXPECT_TRUE but does not stop the function: the conversion still
// runs on whatever the table holds. Pass valid text only; faulty text belongs in the test that
// calls the parser directly.
InputSettings Parsed(const std::string& text) {
  ChannelTable table;
  std::string error;
  EXPECT_TRUE(TryParseChannelTable("t", text, table, error)) << error;
  return InputSettingsFromTable(table);
}

TEST(ChannelInputsTest, KeysReachTheirChannelOnly) {
  const InputSettings settings = Parsed(
      "door  digital-input/2/channel/0 debounce=20 count=rising\n"
      "meter digital-input/2/channel/15 count=both\n"
      "knob  digital-input/7/channel/3 debounce=10000 count=falling\n"
      "edge  digital-input/0/channel/1 debounce=1\n"
      "lamp  digital-output/2/channel/0\n");
  EXPECT_EQ(settings.Of(ModuleKind::DigitalInput, 2, 0).DebounceMilliseconds, 20u);
  EXPECT_EQ(settings.Of(ModuleKind::DigitalInput, 2, 0).Counted, CountedEdges::Rising);
  // A key left out keeps its default beside one that is given: this channel has only count=both,
  // so its debounce reads 0.
  EXPECT_EQ(settings.Of(ModuleKind::DigitalInput, 2, 15).DebounceMilliseconds, 0u);
  EXPECT_EQ(settings.Of(ModuleKind::DigitalInput, 2, 15).Counted, CountedEdges::Both);
  EXPECT_EQ(settings.Of(ModuleKind::DigitalInput, 7, 3).DebounceMilliseconds, 10000u);
  EXPECT_EQ(settings.Of(ModuleKind::DigitalInput, 7, 3).Counted, CountedEdges::Falling);
  // Channel 1 has no entry, though channels 0 and 15 of the same module do, so settings must not
  // spread within a module.
  EXPECT_EQ(settings.Of(ModuleKind::DigitalInput, 2, 1).Counted, CountedEdges::None);
  // Sampling is decided per module, and either key is enough: module 0 has nothing but debounce=1
  // on one channel.
  EXPECT_TRUE(settings.NeedsSampling(ModuleKind::DigitalInput, 0));
  EXPECT_TRUE(settings.NeedsSampling(ModuleKind::DigitalInput, 2));
  EXPECT_FALSE(settings.NeedsSampling(ModuleKind::DigitalInput, 1));
  // The lamp shares module number 2 with a sampled digital input, so this fails if the lookup
  // ignores the kind.
  EXPECT_FALSE(settings.NeedsSampling(ModuleKind::DigitalOutput, 2));
  EXPECT_TRUE(settings.AnyCounted());
  EXPECT_FALSE(Parsed("edge digital-input/0/channel/1 debounce=5\n").AnyCounted());
}

TEST(ChannelInputsTest, AFaultyValueOrPlaceNamesTheFileAndLine) {
  struct Case {
    const char* Line;
    const char* Error;
  };
  // The numbers sit just outside the range (0 and 10001) or are not plain digits (20ms, +5).
  // 99999999999 does not fit in 32 bits, so it must be refused and not wrapped into the range.
  const Case cases[] = {
      {"x digital-input/0/channel/3 debounce=0",
       "t:2: debounce= on digital-input/0/channel/3 takes milliseconds from 1 to 10000, not '0'"},
      {"x digital-input/0/channel/3 debounce=10001",
       "t:2: debounce= on digital-input/0/channel/3 takes milliseconds from 1 to 10000, not "
       "'10001'"},
      {"x digital-input/0/channel/3 debounce=20ms",
       "t:2: debounce= on digital-input/0/channel/3 takes milliseconds from 1 to 10000, not "
       "'20ms'"},
      {"x digital-input/0/channel/3 debounce=+5",
       "t:2: debounce= on digital-input/0/channel/3 takes milliseconds from 1 to 10000, not '+5'"},
      {"x digital-input/0/channel/3 debounce=99999999999",
       "t:2: debounce= on digital-input/0/channel/3 takes milliseconds from 1 to 10000, not "
       "'99999999999'"},
      {"x digital-input/0/channel/3 count=up",
       "t:2: count= on digital-input/0/channel/3 takes rising, falling or both, not 'up'"},
      {"x digital-input/0/channel/3 count=",
       "t:2: count= on digital-input/0/channel/3 takes rising, falling or both, not ''"},
      {"x digital-input/0 count=both",
       "t:2: count= on digital-input/0 needs a channel (digital-input/0/channel/0): it is per "
       "channel"},
      {"x digital-output/0/channel/1 debounce=5",
       "t:2: debounce= on digital-output/0/channel/1: only a digital input channel takes it"},
      {"x analog-input/0/channel/1 count=rising",
       "t:2: count= on analog-input/0/channel/1: only a digital input channel takes it"},
  };
  for (const Case& c : cases) {
    ChannelTable table;
    std::string error;
    EXPECT_FALSE(TryParseChannelTable("t", std::string("ok digital-input/1\n") + c.Line + "\n",
                                      table, error))
        << c.Line;
    EXPECT_EQ(error, c.Error) << c.Line;
  }
}

TEST(ChannelInputsTest, EdgesCountedByKind) {
  struct Case {
    CountedEdges Counted;
    bool Rise;  // 0 to 1
    bool Fall;  // 1 to 0
  };
  const Case cases[] = {
      {CountedEdges::None, false, false},
      {CountedEdges::Rising, true, false},
      {CountedEdges::Falling, false, true},
      {CountedEdges::Both, true, true},
  };
  for (const Case& c : cases) {
    // The arguments are the level before and the level after: false then true is a rise. Equal
    // levels are no edge, even for Both.
    EXPECT_EQ(CountsEdge(c.Counted, false, true), c.Rise);
    EXPECT_EQ(CountsEdge(c.Counted, true, false), c.Fall);
    EXPECT_FALSE(CountsEdge(c.Counted, true, true));
    EXPECT_FALSE(CountsEdge(c.Counted, false, false));
  }
}

}  // namespace
}  // namespace rackfs
