/*
 * Runs argument lists through TryParseSafeStateOptions and compares the result, the error text and
 * the parsed fields. Each row starts with fresh options and an empty error, so no row depends on
 * another. Rows show that the channel option may stand before, between or after the buses.
 */
#include "safe_state_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rackfs::safestate {
namespace {

TEST(SafeStateOptionsTest, TakesATableAndTheDaemonsThreeBuses) {
  const struct {
    std::vector<std::string> Args;
    bool Ok;
    std::string Channels;
    std::string Error;
  } cases[] = {
      {{"a", "b", "c"}, true, "", ""},
      {{"-c", "names", "a", "b", "c"}, true, "names", ""},
      {{"a", "--channels", "-x", "b", "c"}, true, "-x", ""},
      {{"a", "b", "c", "--channels=my names"}, true, "my names", ""},
      {{"-h"}, true, "", ""},
      {{}, false, "", "three buses wanted, 0 given"},
      {{"a", "b", "c", "d"}, false, "", "three buses wanted, 4 given"},
      {{"a", "b", "c", "-c"}, false, "", "option -c needs a file"},
      {{"-c", "x", "-c", "y", "a", "b", "c"}, false, "", "the channel table is given twice"},
      {{"-w", "5", "a", "b", "c"}, false, "", "unknown option -w"},
  };
  for (const auto& c : cases) {
    const std::string shown = testing::PrintToString(c.Args);
    SafeStateOptions options;
    std::string error;
    EXPECT_EQ(TryParseSafeStateOptions(c.Args, options, error), c.Ok) << shown;
    EXPECT_EQ(error, c.Error) << shown;
    // Also holds for refused rows: after "-c x -c y" Channels must still be empty, so a failed
    // parse leaves no half-read value here.
    EXPECT_EQ(options.Channels, c.Channels) << shown;
    // The "-h" row is accepted without buses, so there are none to compare.
    if (c.Ok && !options.Help) {
      EXPECT_EQ(options.AnalogBus, "a") << shown;
      EXPECT_EQ(options.DigitalOutputBus, "c") << shown;
    }
  }
}

}  // namespace
}  // namespace rackfs::safestate
