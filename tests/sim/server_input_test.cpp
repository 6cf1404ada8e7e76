// What the server takes from outside: control lines, rack descriptions and
// its command line. Malformed input is refused with a reason, never guessed.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "sim/server/control_commands.h"
#include "sim/server/rack_description.h"
#include "sim/server/server_options.h"
#include "sim/server/text_scan.h"

namespace rackfs::sim {
namespace {

// A control line and the command it must parse to, with the defaults of left-out arguments written
// out.
struct AcceptedLine {
  const char* line;
  ControlCommand expected;
};

// Compares two commands field by field. Differing alternatives are unequal at once; otherwise the
// visitor runs on the left one and fetches the same type from the right. A field added to a
// command must be added here too, or the tests will not notice a wrong value in it.
bool Same(const ControlCommand& a, const ControlCommand& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& left) {
        using T = std::decay_t<decltype(left)>;
        // Cannot throw, since the indexes were found equal above.
        const T& right = std::get<T>(b);
        if constexpr (std::is_same_v<T, SetLevelsCommand>) {
          return left.Index == right.Index && left.Levels == right.Levels;
        } else if constexpr (std::is_same_v<T, PulseCommand>) {
          return left.Index == right.Index && left.Channel == right.Channel &&
                 left.OnMilliseconds == right.OnMilliseconds &&
                 left.OffMilliseconds == right.OffMilliseconds && left.Count == right.Count &&
                 left.BounceMilliseconds == right.BounceMilliseconds &&
                 left.BounceStepMilliseconds == right.BounceStepMilliseconds;
        } else if constexpr (std::is_same_v<T, SetCodeCommand>) {
          return left.Index == right.Index && left.Channel == right.Channel &&
                 left.Code == right.Code;
        } else if constexpr (std::is_same_v<T, SetVoltsCommand>) {
          // Exact comparison of doubles is fine here, because the voltages in the table, such as
          // 5.0 and -0.25, have exact binary forms.
          return left.Index == right.Index && left.Channel == right.Channel &&
                 left.Volts == right.Volts;
        } else if constexpr (std::is_same_v<T, UnplugCommand>) {
          return left.Kind == right.Kind && left.Index == right.Index;
        } else if constexpr (std::is_same_v<T, PlugCommand>) {
          return left.Kind == right.Kind && left.Index == right.Index &&
                 left.KeepRegisters == right.KeepRegisters;
        } else if constexpr (std::is_same_v<T, FailCommand>) {
          return left.Bus == right.Bus && left.Address == right.Address &&
                 left.Count == right.Count && left.Error == right.Error;
        } else if constexpr (std::is_same_v<T, SlowCommand>) {
          return left.Bus == right.Bus && left.Address == right.Address &&
                 left.Milliseconds == right.Milliseconds;
        } else {
          // What remains is the bus speed command. A new command without a branch of its own would
          // land here and fail to compile unless it had a Hertz member.
          return left.Hertz == right.Hertz;
        }
      },
      a);
}

// Blanks, tabs and a trailing carriage return around the words are ignored, and numbers may be
// decimal or hexadecimal: 72 and 0x48 are the same address. A pulse without bounce arguments gets
// a bounce of 0 and a step of 1. With a count of 0 the on and off times may be 0 as well, which is
// the pattern that ends a running one.
const AcceptedLine kAcceptedLines[] = {
    {"set-levels 0 0xFFFE", SetLevelsCommand{0, 0xFFFE}},
    {"  set-levels\t7 65535 \r", SetLevelsCommand{7, 0xFFFF}},
    {"pulse 0 3 20 20 100", PulseCommand{0, 3, 20, 20, 100, 0, 1}},
    {"pulse 1 15 50 40 7 5", PulseCommand{1, 15, 50, 40, 7, 5, 1}},
    {"pulse 1 0 50 40 7 5 2", PulseCommand{1, 0, 50, 40, 7, 5, 2}},
    {"pulse 0 3 0 0 0", PulseCommand{0, 3, 0, 0, 0, 0, 1}},
    {"set-code 1 2 32767", SetCodeCommand{1, 2, 32767}},
    {"set-code 0 3 0x0", SetCodeCommand{0, 3, 0}},
    {"set-volts 0 1 5.0", SetVoltsCommand{0, 1, 5.0}},
    {"set-volts 0 0 -0.25", SetVoltsCommand{0, 0, -0.25}},
    {"set-volts 0 0 2.5e-1", SetVoltsCommand{0, 0, 0.25}},
    {"unplug digital-output 1", UnplugCommand{ModuleKind::DigitalOutput, 1}},
    {"plug analog-input 7", PlugCommand{ModuleKind::AnalogInput, 7, false}},
    {"plug digital-input 0 keep", PlugCommand{ModuleKind::DigitalInput, 0, true}},
    {"fail 3 0x20 2 121", FailCommand{3, 0x20, 2, 121}},
    {"fail 1 72 1 EIO", FailCommand{1, 0x48, 1, EIO}},
    {"fail 2 0x7F 0 EREMOTEIO", FailCommand{2, 0x7F, 0, EREMOTEIO}},
    {"slow 1 0x48 200", SlowCommand{1, 0x48, 200}},
    {"slow 3 32 0", SlowCommand{3, 0x20, 0}},
    {"bus-speed 100000", BusSpeedCommand{100000}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AcceptedLine. Failures then show the control line itself instead of the bytes of the struct.
void PrintTo(const AcceptedLine& c, std::ostream* out) {
  *out << "'" << c.line << "'";
}

// Carries one table row per test, so each line passes or fails by itself.
class AcceptedLineTest : public testing::TestWithParam<AcceptedLine> {};

// An InputError thrown by the parser is not caught here and fails the test for that line.
TEST_P(AcceptedLineTest, Parses) {
  const ControlCommand command = ParseControlLine(GetParam().line);
  EXPECT_TRUE(Same(command, GetParam().expected));
}

// Makes one test per row, so a new row in the table needs no other change.
INSTANTIATE_TEST_SUITE_P(ControlLine, AcceptedLineTest, testing::ValuesIn(kAcceptedLines));

// A line the parser must refuse, with a piece of the message that shows it was refused for the
// right reason.
struct RefusedLine {
  const char* line;
  const char* reason;  // a part of the error message
};

// Many rows sit just past a limit: 0x10000 is 65536, one above the largest word, and address 0x80
// is one above the accepted 0x7F. A bounce of 20 ms is refused with an on time of 20 ms because it
// must be shorter. An on time of 0 is refused here because the count is 1, while the accepted
// table has it with a count of 0. Voltages that overflow, such as 1e999, count as not finite, and
// command and errno names are case-sensitive.
const RefusedLine kRefusedLines[] = {
    {"", "empty"},
    {"reboot", "unknown command 'reboot'"},
    {"SET-LEVELS 0 1", "unknown command"},
    {"set-levels 0", "usage: set-levels"},
    {"set-levels 0 1 2", "usage: set-levels"},
    {"set-levels 8 1", "module index"},
    {"set-levels -1 1", "module index"},
    {"set-levels 0 0x10000", "levels must be a number from 0 to 65535"},
    {"set-levels 0 65536", "65535"},
    {"set-levels 0 0x", "levels"},
    {"set-levels 0 0x-1", "levels"},
    {"set-levels 0 +1", "levels"},
    {"set-levels 0 1e3", "levels"},
    {"set-levels 0 99999999999999999999999", "levels"},
    {"pulse 0 16 20 20 1", "digital input channel"},
    {"pulse 0 0 20 20", "usage: pulse"},
    {"pulse 0 0 0 20 1", "at least 1 ms"},
    {"pulse 0 0 20 20 1 20", "bounce time must be shorter"},
    {"pulse 0 0 20 20 1 5 0", "bounce step"},
    {"pulse 0 0 60001 20 1", "the on time"},
    {"set-code 0 4 1", "channel"},
    {"set-code 0 0 65536", "code"},
    {"set-code 0 0 12.5", "code"},
    {"set-volts 0 0 nan", "finite"},
    {"set-volts 0 0 inf", "finite"},
    {"set-volts 0 0 1e999", "finite"},
    {"set-volts 0 0 5,0", "finite"},
    {"set-volts 0 0 +5", "finite"},
    {"unplug digital 1", "unknown module kind 'digital'"},
    {"unplug digital-output", "usage: unplug"},
    {"plug digital-output 1 later", "'keep' or nothing"},
    {"fail 0 0x20 1 5", "bus must be 1, 2 or 3"},
    {"slow 2 0x20 60001", "milliseconds"},
    {"slow 1 0x48", "usage: slow"},
    {"fail 4 0x20 1 5", "the bus"},
    {"fail 3 0x80 1 5", "the address"},
    {"fail 3 0x20 -1 5", "the count"},
    {"fail 3 0x20 1 0", "errno"},
    {"fail 3 0x20 1 4096", "errno"},
    {"fail 3 0x20 1 ENOTANERROR", "errno"},
    {"fail 3 0x20 1 eio", "errno"},
    {"bus-speed fast", "hertz"},
};

// The counterpart of the printer for accepted lines, needed because the two row types are
// unrelated.
void PrintTo(const RefusedLine& c, std::ostream* out) {
  *out << "'" << c.line << "'";
}

class RefusedLineTest : public testing::TestWithParam<RefusedLine> {};

// Passes only when an InputError carries the expected piece of text. If the line is accepted, FAIL
// records that and leaves the test; an exception of another type is not caught here and fails it
// as well.
TEST_P(RefusedLineTest, NamesTheReason) {
  try {
    ParseControlLine(GetParam().line);
    FAIL() << "accepted '" << GetParam().line << "'";
  } catch (const InputError& error) {
    // A substring is compared, so the rest of the message may change freely; the full text is
    // printed on a mismatch.
    EXPECT_NE(std::string(error.what()).find(GetParam().reason), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(ControlLine, RefusedLineTest, testing::ValuesIn(kRefusedLines));

TEST(ControlText, SkipsBlankAndCommentLinesAndNamesTheFirstBadLine) {
  // Four lines go in and two come out: the comment and the blank line are dropped, and the blanks
  // around the last command are trimmed from its Text.
  const auto lines = ParseControlText("# a comment\n\nset-levels 0 1\n  unplug analog-input 0  \n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Text, "set-levels 0 1");
  EXPECT_EQ(lines[1].Text, "unplug analog-input 0");
  // Text without commands is valid and gives an empty list.
  EXPECT_TRUE(ParseControlText("").empty());
  try {
    ParseControlText("set-levels 0 1\nset-levels 0 1 2\nnonsense\n");
    FAIL();
  } catch (const InputError& error) {
    // Finding the text at position 0 with rfind means that the message starts with it.
    EXPECT_EQ(std::string(error.what()).rfind("line 2: ", 0), 0u) << error.what();
  }
}

TEST(ControlCommands, ChangeTheRackAndRefuseModulesItDoesNotHold) {
  auto rack = RackBuilder().DigitalInput(0).AnalogInput(1).DigitalOutput(2).Build();
  // Sets a channel of a module the rack does hold, so it must simply not throw; the code itself is
  // not read back.
  ApplyControlCommand(*rack, SetCodeCommand{1, 3, 1234});
  ApplyControlCommand(*rack, UnplugCommand{ModuleKind::DigitalOutput, 2});
  // Digital output 2 sits at 0x20 + 2 = 0x22 on bus 3. It stops answering once unplugged and
  // answers again after the plug command below.
  EXPECT_FALSE(rack->Bus(3).Answers(0x22));
  ApplyControlCommand(*rack, PlugCommand{ModuleKind::DigitalOutput, 2, false});
  EXPECT_TRUE(rack->Bus(3).Answers(0x22));

  // Each command is well formed but names a position where this rack has no module. The parser
  // cannot know that, so the refusal has to come when the command is applied.
  const ControlCommand absent[] = {
      SetLevelsCommand{1, 0},
      SetCodeCommand{0, 0, 1},
      SetVoltsCommand{2, 0, 1.0},
      UnplugCommand{ModuleKind::AnalogOutput, 0},
      PlugCommand{ModuleKind::DigitalInput, 3, true},
  };
  for (const ControlCommand& command : absent) {
    // The refusal must be an InputError, the type that the parser throws for malformed lines too.
    EXPECT_THROW(ApplyControlCommand(*rack, command), InputError);
  }
  // The status has a line's worth of text per module with its bus and address; analog input 1, for
  // example, is at 0x48 + 1 = 0x49 on bus 1.
  const std::string status = DescribeRack(*rack);
  EXPECT_NE(status.find("digital-input 0 bus=2 address=0x20 plugged"), std::string::npos);
  EXPECT_NE(status.find("analog-input 1 bus=1 address=0x49 plugged"), std::string::npos);
  EXPECT_NE(status.find("digital-output 2 bus=3 address=0x22 plugged"), std::string::npos);
}

TEST(RackDescription, ParsesModulesWithTheirStartingValues) {
  // Comment and blank lines are skipped, and the modules keep the order of the text, which the
  // indexes below rely on.
  const RackDescription rack = RackDescription::Parse(
      "# bench rack\n"
      "digital-output 3\n"
      "digital-input 0 levels=0xFFFE\n"
      "\n"
      "analog-input 2 codes=32767,0,1,65535\n"
      "analog-output 7\n");
  ASSERT_EQ(rack.Modules().size(), 4u);
  EXPECT_EQ(rack.Modules()[0].Kind, ModuleKind::DigitalOutput);
  EXPECT_EQ(rack.Modules()[0].Index, 3);
  EXPECT_EQ(rack.Modules()[1].Levels, 0xFFFE);
  // The four codes go to channels 0 to 3 in the order written, and both ends of the 16-bit range
  // are accepted.
  EXPECT_EQ(rack.Modules()[2].Codes, (std::array<uint16_t, 4>{32767, 0, 1, 65535}));
  EXPECT_EQ(rack.Modules()[3].Kind, ModuleKind::AnalogOutput);

  const auto built = rack.Build(0);
  // The description is just data until Build makes a rack from it; these checks look at the rack
  // itself.
  EXPECT_TRUE(built->HasModule(ModuleKind::DigitalOutput, 3));
  EXPECT_TRUE(built->HasModule(ModuleKind::AnalogInput, 2));
  EXPECT_FALSE(built->HasModule(ModuleKind::DigitalOutput, 0));
}

TEST(RackDescription, DefaultHoldsEveryKind) {
  // Holds two modules of each kind except analog output, which has one.
  const auto rack = RackDescription::Default().Build(0);
  for (const auto& [kind, index] :
       std::vector<std::pair<ModuleKind, int>>{{ModuleKind::DigitalOutput, 0},
                                               {ModuleKind::DigitalOutput, 1},
                                               {ModuleKind::DigitalInput, 0},
                                               {ModuleKind::DigitalInput, 1},
                                               {ModuleKind::AnalogOutput, 0},
                                               {ModuleKind::AnalogInput, 0},
                                               {ModuleKind::AnalogInput, 1}}) {
    EXPECT_TRUE(rack->HasModule(kind, index)) << KindWord(kind) << " " << index;
  }
  // Guards against a default that simply fills more positions than listed.
  EXPECT_FALSE(rack->HasModule(ModuleKind::AnalogOutput, 1));
}

TEST(RackDescription, RefusesMalformedModules) {
  // Starting values belong to the input kinds: levels to digital inputs, codes to analog ones, and
  // neither to an output. Codes must be exactly four numbers of 16 bits, so three, five, an empty
  // one or 70000 are refused, as is a setting given twice.
  const char* const refused[] = {
      "digital-output",
      "digital-output 8",
      "digital-outputs 0",
      "digital-output 0 levels=0",
      "digital-input 0 levels=0x1FFFF",
      "digital-input 0 levels=1 levels=2",
      "analog-input 0 codes=1,2,3",
      "analog-input 0 codes=1,2,3,4,5",
      "analog-input 0 codes=1,2,,4",
      "analog-input 0 codes=1,2,3,70000",
      "analog-output 0 codes=1,2,3,4",
      "digital-output 0 extra",
  };
  for (const char* line : refused) {
    EXPECT_THROW(RackDescription::ParseModule(line), InputError) << line;
  }
  try {
    RackDescription::Parse("digital-output 1\nanalog-input 0\ndigital-output 1\n");
    FAIL();
  } catch (const InputError& error) {
    EXPECT_STREQ(error.what(), "line 3: digital-output 1 is listed twice");
  }
}

TEST(ServerOptions, TakeTheRackFromOptionsOrTheDefault) {
  // With no rack option the default rack is used; the check compares its number of modules.
  const ServerOptions plain = ParseServerOptions({"/mnt/bus"});
  EXPECT_EQ(plain.MountPoint, "/mnt/bus");
  EXPECT_EQ(plain.Rack.Modules().size(), RackDescription::Default().Modules().size());
  EXPECT_FALSE(plain.TranscriptPath.has_value());

  // Gives a rack with no modules, which differs from naming none: that means the default.
  const ServerOptions empty = ParseServerOptions({"--empty", "m"});
  EXPECT_TRUE(empty.Rack.Modules().empty());

  // A module with its settings is one argument, blanks included, in the same form as a line of a
  // rack file. Both the short and the "=" spelling are tried.
  const ServerOptions chosen =
      ParseServerOptions({"-m", "digital-input 2 levels=0x00FF", "--module=analog-output 1", "-v",
                          "--transcript", "/tmp/t", "--bus-speed=400000", "m"});
  // Two modules and no more: the first module named replaces the default rack instead of adding to
  // it.
  ASSERT_EQ(chosen.Rack.Modules().size(), 2u);
  EXPECT_EQ(chosen.Rack.Modules()[0].Levels, 0x00FF);
  EXPECT_EQ(chosen.TranscriptPath, "/tmp/t");
  EXPECT_EQ(chosen.BusHertz, 400000u);
  EXPECT_TRUE(chosen.Verbose);

  // Help is accepted without a mount point, although an empty command line is refused.
  EXPECT_TRUE(ParseServerOptions({"--help"}).Help);
}

TEST(ServerOptions, ReadRackFiles) {
  // The file is written to the test's temporary directory; its stream is a temporary that closes
  // at the end of the statement, so the content is there before the options are parsed.
  const std::string path = testing::TempDir() + "/rack-description.txt";
  { std::ofstream(path) << "digital-output 5\nanalog-input 3 codes=1,2,3,4\n"; }
  // Modules from the file and from -m add up, 2 + 1 = 3, with the file's first as they come first
  // on the command line. Index 1 is therefore the file's analog input.
  const ServerOptions options = ParseServerOptions({"-r", path, "-m", "digital-input 0", "m"});
  ASSERT_EQ(options.Rack.Modules().size(), 3u);
  EXPECT_EQ(options.Rack.Modules()[1].Codes[3], 4);
  // The file already lists digital output 5, so the ban on duplicates holds across both sources.
  EXPECT_THROW(ParseServerOptions({"-r", path, "-m", "digital-output 5", "m"}), InputError);
  // A rack file that cannot be opened is an input error and not an empty rack.
  EXPECT_THROW(ParseServerOptions({"-r", path + ".missing", "m"}), InputError);
}

TEST(ServerOptions, RefuseBadCommandLines) {
  // In order: no mount point, two of them, an option without its value, an unknown option, a value
  // given to a plain switch, a speed that is no number, and a module index above 7.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"a", "b"},
      {"--rack"},
      {"--frobnicate", "m"},
      {"--verbose=yes", "m"},
      {"-s", "fast", "m"},
      {"-m", "digital-output 9", "m"},
  };
  for (const auto& args : refused) {
    // The argument list is printed because the rows have no name, and the first of them is empty.
    EXPECT_THROW(ParseServerOptions(args), InputError) << testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace rackfs::sim
