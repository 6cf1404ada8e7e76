/*
 * Checks the command line parser, TryParseArgs, with tables of argument lists and the results
 * expected of them, then the small helpers for the program's name and version text. The ParseCase
 * tables run as parameterised tests, one per row; the later tables are loops inside one test,
 * which print the arguments with a failure because their rows have no names. Several checks start
 * from stale outputs, so they also cover that the parser resets what it does not set.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/version_text.h"

namespace rackfs {
namespace {

struct ParseCase {
  // Becomes the test's name through the lambda at each instantiation, so it may hold only letters,
  // digits and underscores and must be unique within its table. Grouped and Abbreviated can appear
  // in both tables because the instantiation's prefix keeps them apart.
  const char* name;
  std::vector<std::string> args;
  bool ok;
  bool help;
  bool verbose;
  std::vector<std::string> positional;  // the four outputs when ok and not help
  // Rows that leave it out expect no table, which is how the whole first set of cases is written.
  std::string channels = {};            // the table's file when ok and not help
};

class TryParseArgsTest : public testing::TestWithParam<ParseCase> {};

// Runs for the rows of both instantiations below, calling the parser without the text that names a
// fault.
TEST_P(TryParseArgsTest, Parses) {
  const ParseCase& c = GetParam();
  CommandLine result;
  // Left over on purpose: a refused line or a help request must come back with this emptied, not
  // merely untouched.
  result.Mountpoint = "stale";
  bool verbose = false;
  EXPECT_EQ(TryParseArgs(c.args, result, verbose), c.ok);
  // Help counts only on a line that is accepted: "-h -x" is refused and must not report it.
  EXPECT_EQ(result.Help, c.ok && c.help);
  // Compared on help lines too: "-v -h" reports both.
  EXPECT_EQ(verbose, c.verbose);
  const std::vector<std::string> outputs{result.Mountpoint, result.AnalogBus,
                                         result.DigitalInputBus, result.DigitalOutputBus};
  if (c.ok && !c.help) {
    EXPECT_EQ(outputs, c.positional);
    EXPECT_EQ(result.Channels, c.channels);
  } else {
    // Four empty strings. A help request drops what was given beside it, so "-c x -h" ends with no
    // table and "--help a b c d e" with no names.
    EXPECT_EQ(outputs, std::vector<std::string>(4));
    EXPECT_EQ(result.Channels, "");
  }
}

// In the order the outputs are collected above: the mount point, then the analog, digital input
// and digital output buses.
const std::vector<std::string> kFour{"/mnt/io", "/dev/i2c-1", "/dev/i2c-2", "/dev/i2c-3"};

// The rows fix three rules. Help lifts the demand for exactly four names, so it passes with none
// or five, but an unknown option refuses the line whether it stands before or after the help.
// Options must be spelled out in full and in the right case: "-hv" is not split, "--verb" is not
// completed, and "--" does not end the options, since the four names after it would then be
// accepted. Names are taken byte for byte, so an empty one or one that is not UTF-8 still counts,
// and the verbose option may stand anywhere and be repeated.
INSTANTIATE_TEST_SUITE_P(
    Cases, TryParseArgsTest,
    testing::Values(ParseCase{"NoArguments", {}, false, false, false, {}},
                    ParseCase{"FourPositional", kFour, true, false, false, kFour},
                    ParseCase{"HelpAlone", {"-h"}, true, true, false, {}},
                    ParseCase{"LongHelpWithFivePositional",
                              {"--help", "a", "b", "c", "d", "e"},
                              true,
                              true,
                              false,
                              {}},
                    ParseCase{"VerboseThenHelp", {"-v", "-h"}, true, true, true, {}},
                    ParseCase{"HelpThenUnknown", {"-h", "-x"}, false, false, false, {}},
                    ParseCase{"UnknownThenHelp", {"-x", "-h"}, false, false, false, {}},
                    ParseCase{"LoneHyphen",
                              {"/mnt/io", "-", "/dev/i2c-1", "/dev/i2c-2", "/dev/i2c-3"},
                              false,
                              false,
                              false,
                              {}},
                    ParseCase{"DoubleHyphen", {"--", "a", "b", "c", "d"}, false, false, false, {}},
                    ParseCase{"Grouped", {"-hv"}, false, false, false, {}},
                    ParseCase{"AttachedValue", {"--help=x"}, false, false, false, {}},
                    ParseCase{"CapitalHelp", {"--Help"}, false, false, false, {}},
                    ParseCase{"CapitalV", {"-V", "a", "b", "c", "d"}, false, false, false, {}},
                    ParseCase{
                        "Abbreviated", {"--verb", "a", "b", "c", "d"}, false, false, false, {}},
                    ParseCase{"ThreePositional", {"a", "b", "c"}, false, false, false, {}},
                    ParseCase{"FivePositional", {"a", "b", "c", "d", "e"}, false, false, false, {}},
                    ParseCase{"VerboseBetween",
                              {"/mnt/io", "-v", "/dev/i2c-1", "/dev/i2c-2", "/dev/i2c-3"},
                              true,
                              false,
                              true,
                              kFour},
                    ParseCase{"RepeatedVerbose",
                              {"--verbose", "a", "-v", "b", "c", "d", "-v"},
                              true,
                              false,
                              true,
                              {"a", "b", "c", "d"}},
                    ParseCase{"EmptyArgumentIsPositional",
                              {"", "b", "c", "d"},
                              true,
                              false,
                              false,
                              {"", "b", "c", "d"}},
                    ParseCase{"NonUtf8Bytes",
                              {"\xff", "\xc3", "c", "d"},
                              true,
                              false,
                              false,
                              {"\xff", "\xc3", "c", "d"}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

const std::vector<std::string> kAbcd{"a", "b", "c", "d"};

// The options given, then the four buses every case mounts.
std::vector<std::string> BeforeAbcd(std::vector<std::string> options) {
  options.insert(options.end(), kAbcd.begin(), kAbcd.end());
  return options;
}

// The channel table's option.
INSTANTIATE_TEST_SUITE_P(
    Channels, TryParseArgsTest,
    testing::Values(
        ParseCase{"Short",
                  {"-c", "/etc/names", "a", "b", "c", "d"},
                  true,
                  false,
                  false,
                  kAbcd,
                  "/etc/names"},
        ParseCase{"LongBetween",
                  {"a", "b", "--channels", "names", "c", "d"},
                  true,
                  false,
                  false,
                  kAbcd,
                  "names"},
        ParseCase{"Attached",
                  {"a", "b", "c", "d", "--channels=my names"},
                  true,
                  false,
                  false,
                  kAbcd,
                  "my names"},
        // The option takes the next argument, whatever it is.
        ParseCase{
            "ValueLikeAnOption", {"-c", "-v", "a", "b", "c", "d"}, true, false, false, kAbcd, "-v"},
        // As the service passes it when no table is set: no table.
        ParseCase{
            "AttachedEmpty", {"--channels=", "a", "b", "c", "d"}, true, false, false, kAbcd, ""},
        ParseCase{"WithoutValue", {"a", "b", "c", "d", "-c"}, false, false, false, {}},
        ParseCase{
            "Twice", {"-c", "x", "a", "b", "c", "d", "--channels=y"}, false, false, false, {}},
        ParseCase{"Abbreviated", {"--chan", "x", "a", "b", "c", "d"}, false, false, false, {}},
        ParseCase{"Grouped", {"-vc", "x", "a", "b", "c", "d"}, false, false, false, {}},
        ParseCase{"HelpThenWithoutValue", {"-h", "-c"}, false, false, false, {}},
        ParseCase{"WithHelp", {"-c", "x", "-h"}, true, true, false, {}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// The fail-safe options: each spelling of the watchdog's value, its limits,
// and what is refused, with the line that names the fault.
TEST(FailSafeOptionsTest, ParseTheWatchdogAndTheSafeStop) {
  // Ends in an open quote: a row adds the value as the message shows it and the closing quote, so
  // 0.09 gives "not '0.09'".
  const std::string range = "--watchdog takes 0.1 to 86400 seconds, not '";
  struct Case {
    std::vector<std::string> Options;
    bool Ok;
    // Empty when no watchdog is asked for, and also after a refusal, even if an earlier value on
    // the line was good.
    std::optional<double> Seconds;
    bool SafeOnStop;
    std::string Problem;
  };
  // Giving the watchdog twice is refused even with the same value, while repeating the safe stop
  // is harmless. In the messages a value of 40 digits is cut to 32 and "...", and each unprintable
  // byte becomes one question mark, which keeps the message on one line. A value stuck to the
  // short option, as in "-w5", is an unknown option and so leaves the text empty.
  std::vector<Case> cases = {
      {{}, true, std::nullopt, false, ""},
      {{"-w", "5"}, true, 5.0, false, ""},
      {{"--watchdog", "0.1"}, true, 0.1, false, ""},
      {{"--watchdog=86400"}, true, 86400.0, false, ""},
      {{"--watchdog=.5", "--safe-on-stop"}, true, 0.5, true, ""},
      {{"--safe-on-stop"}, true, std::nullopt, true, ""},
      {{"--safe-on-stop", "--safe-on-stop"}, true, std::nullopt, true, ""},
      {{"-w", "2.", "-w", "3"}, false, std::nullopt, false, "--watchdog is given more than once"},
      {{"-w", "2", "--watchdog=2"},
       false,
       std::nullopt,
       false,
       "--watchdog is given more than once"},
      // A long or unprintable value is quoted in part.
      {{"-w", std::string(40, '9')},
       false,
       std::nullopt,
       false,
       range + std::string(32, '9') + "...'"},
      {{"-w", "1\n2\x01"}, false, std::nullopt, false, range + "1?2?'"},
      {{"--watchdog="}, false, std::nullopt, false, range + "'"},
      {{"--watchdog"}, false, std::nullopt, false, range + "a'"},  // "a" is no number
      // Unknown options: the usage lines alone.
      {{"-w5"}, false, std::nullopt, false, ""},
      {{"--safe-on-stop=yes"}, false, std::nullopt, false, ""},
  };
  // Out of the range, or no plain number: refused, quoted as given.
  for (const char* value : {"0.09", "0.05", "86400.5", "100000", "0", "-1", "1e1", " 5", "5s",
                            "1.2.3", ".", "abc", "-v"}) {
    // The values include some just outside either limit, a sign, an exponent, a leading space and
    // a unit. The last, "-v", is taken as the watchdog's value and refused as a number, not read
    // as the verbose option.
    cases.push_back({{"-w", value}, false, std::nullopt, false, range + value + "'"});
  }
  for (const auto& c : cases) {
    const std::vector<std::string> args = BeforeAbcd(c.Options);
    const std::string shown = testing::PrintToString(args);
    CommandLine result;
    bool verbose = false;
    // Accepted lines expect an empty text, so the parser has to clear this one.
    std::string problem = "stale";
    // Ends the test at the first row with the wrong verdict, since the comparisons below would say
    // little after it.
    ASSERT_EQ(TryParseArgs(args, result, verbose, problem), c.Ok) << shown;
    EXPECT_EQ(result.WatchdogSeconds, c.Seconds) << shown;
    EXPECT_EQ(result.SafeOnStop, c.SafeOnStop) << shown;
    EXPECT_EQ(problem, c.Problem) << shown;
  }
}

// The options' faults at the end of the line, or the table's given twice.
TEST(FailSafeOptionsTest, NameTheOptionWithoutItsValue) {
  // The lines are written out whole because BeforeAbcd would put a name behind the option, and
  // that name would become its value. The messages use the long spelling even when the short one
  // was given, and a missing value has another text than a bad one.
  const struct {
    std::vector<std::string> Args;
    std::string Problem;
  } cases[] = {
      {{"a", "b", "c", "d", "-w"}, "--watchdog takes a number of seconds (0.1 to 86400)"},
      {{"a", "b", "c", "d", "--watchdog"}, "--watchdog takes a number of seconds (0.1 to 86400)"},
      {{"a", "b", "c", "d", "-c"}, "--channels takes a file"},
      {{"-c", "x", "a", "b", "c", "d", "--channels=y"}, "--channels is given more than once"},
      {{"-c", "x", "-c", "x", "a", "b", "c", "d"}, "--channels is given more than once"},
      // Positional faults stay the usage lines' alone.
      {{"a", "b", "c"}, ""},
  };
  for (const auto& c : cases) {
    const std::string shown = testing::PrintToString(c.Args);
    CommandLine result;
    bool verbose = false;
    std::string problem;
    EXPECT_FALSE(TryParseArgs(c.Args, result, verbose, problem)) << shown;
    EXPECT_EQ(problem, c.Problem) << shown;
  }
}

// The input options: the events files and the state directory with each
// spelling, and what is refused.
TEST(InputOptionsTest, ParseTheEventsAndTheStateDirectory) {
  // An empty state directory is refused in both spellings, unlike the empty channel table above,
  // which stands for none. The events option takes no value and has no short form "-e".
  const struct {
    std::vector<std::string> Options;
    bool Ok;
    bool Events;
    std::string StateDirectory;
  } cases[] = {
      {{}, true, false, ""},
      {{"--events"}, true, true, ""},
      {{"--state-dir", "/var/lib/rackfs"}, true, false, "/var/lib/rackfs"},
      {{"--state-dir=state", "--events"}, true, true, "state"},
      {{"--state-dir", "-v"}, true, false, "-v"},  // the next argument, whatever it is
      {{"--state-dir="}, false, false, ""},
      {{"--state-dir", ""}, false, false, ""},
      {{"--events=yes"}, false, false, ""},
      {{"-e"}, false, false, ""},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> args = BeforeAbcd(c.Options);
    const std::string shown = testing::PrintToString(args);
    CommandLine result;
    bool verbose = false;
    ASSERT_EQ(TryParseArgs(args, result, verbose), c.Ok) << shown;
    EXPECT_EQ(result.Events, c.Events) << shown;
    EXPECT_EQ(result.StateDirectory, c.StateDirectory) << shown;
  }
  // The option's value is its last argument: nothing is left for a bus.
  CommandLine result;
  bool verbose = false;
  // The four names are complete here, so only the option's missing value can refuse the line.
  const std::vector<std::string> cut = {"m", "a", "b", "c", "--state-dir"};
  EXPECT_FALSE(TryParseArgs(cut, result, verbose));
}

// The name is what follows the last slash: the whole text when there is none, and nothing when the
// path ends in one.
TEST(ProgramNameTest, IsTheLastPathComponent) {
  EXPECT_EQ(ProgramNameFrom("/usr/local/bin/tool"), "tool");
  EXPECT_EQ(ProgramNameFrom("./build/fsd"), "fsd");
  EXPECT_EQ(ProgramNameFrom("rackfs"), "rackfs");
  EXPECT_EQ(ProgramNameFrom("dir/"), "");
  EXPECT_EQ(ProgramNameFrom(""), "");
}

TEST(VersionTextTest, FormatsMajorMinorBuild) {
  EXPECT_EQ(FormatVersion(VersionNumber{1, 0, 0}), "1.0.0");
  EXPECT_EQ(FormatVersion(VersionNumber{2, 13, 7}), "2.13.7");
  // A version without a build number is shown with 0 in its place; only a version missing
  // altogether becomes "unknown".
  EXPECT_EQ(FormatVersion(VersionNumber{1, 4, std::nullopt}), "1.4.0");
  EXPECT_EQ(FormatVersion(std::nullopt), "unknown");
  // Pins the program's own version, so a change of version must change this line too.
  EXPECT_EQ(GetVersionString(), "1.0.0");
}

}  // namespace
}  // namespace rackfs
