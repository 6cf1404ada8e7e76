/*
 * Checks the parser and loader of the names table, which gives names to modules and channels of
 * the rack. TryParseChannelTable turns text into entries in file order, or fails with one message
 * that names the table and the line; Find then looks an entry up by its name. TryLoadChannelTable
 * does the same for a file on disk and adds faults of its own for files it will not read. The
 * messages are compared word for word, so a change of wording in the parser has to be made here
 * too.
 */
#include "channels/channel_table.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "sim/module_kind.h"

namespace rackfs {
namespace {

TEST(ChannelTableTest, ReadsEntriesWithCommentsBlankLinesAndEitherSeparator) {
  const std::string text =
      "# the pump room\n"
      "\n"
      "pump  digital-output/0/channel/3   # the main pump\n"
      "\tdoor\tdigital-input/7/channel/15\n"
      "   \t  \n"
      "tank.level_2 analog-input/2/channel/3\r\n"
      "valves analog-output/0\n"
      "Heater-1 digital-output/7";  // no line feed at the end
  ChannelTable table;
  std::string error;
  // A fatal check, like the one on the number of entries below: the loop indexes Entries and must
  // not run past its end.
  ASSERT_TRUE(TryParseChannelTable("plant.names", text, table, error)) << error;
  EXPECT_EQ(table.File, "plant.names");
  ASSERT_EQ(table.Entries.size(), 5u);

  // A Channel of -1 marks an entry for a whole module, and its TreePath then stops at the module
  // number.
  struct Expected {
    const char* Name;
    ModuleKind Kind;
    int32_t Module;
    int32_t Channel;
    int32_t Line;
    const char* Path;
  };
  const Expected expected[] = {
      {"pump", ModuleKind::DigitalOutput, 0, 3, 3, "digital-output/0/channel/3"},
      {"door", ModuleKind::DigitalInput, 7, 15, 4, "digital-input/7/channel/15"},
      {"tank.level_2", ModuleKind::AnalogInput, 2, 3, 6, "analog-input/2/channel/3"},
      {"valves", ModuleKind::AnalogOutput, 0, -1, 7, "analog-output/0"},
      {"Heater-1", ModuleKind::DigitalOutput, 7, -1, 8, "digital-output/7"},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    const ChannelEntry& entry = table.Entries[i];
    SCOPED_TRACE(expected[i].Name);
    EXPECT_EQ(entry.Name, expected[i].Name);
    EXPECT_EQ(entry.Kind, expected[i].Kind);
    EXPECT_EQ(entry.Module, expected[i].Module);
    EXPECT_EQ(entry.Channel, expected[i].Channel);
    EXPECT_EQ(entry.Line, expected[i].Line);
    EXPECT_EQ(entry.TreePath(), expected[i].Path);
    EXPECT_TRUE(entry.Keys.empty());
    // Find returns a pointer to the entry inside the table and not to a copy, so the pointer must
    // not be used after the table is gone.
    EXPECT_EQ(table.Find(expected[i].Name), &entry);
  }
  EXPECT_EQ(table.Find("Pump"), nullptr);  // names are case-sensitive
  EXPECT_EQ(table.Find(""), nullptr);
}

TEST(ChannelTableTest, AnEmptyTableHasNoEntries) {
  for (const char* text : {"", "\n\n", "# nothing named yet\n", " \t\r\n"}) {
    ChannelTable table;
    std::string error;
    EXPECT_TRUE(TryParseChannelTable("t", text, table, error)) << error;
    EXPECT_TRUE(table.Entries.empty());
  }
}

// Covers each stage of reading a line: length, name, path, keys, and then clashes with earlier
// lines. A clash is judged by the outputs set and not by the paths written: a safe= for module 2
// covers its channel 0, so a later safe= on that channel is refused, and so is the reverse order.
// Giving the same value twice does not help, as the two safe=2 lines show.
TEST(ChannelTableTest, NamesTheFileAndLineOfEachFault) {
  const std::string longest(64, 'n');
  // Every kind the simulated rack knows, in its order.
  std::string kinds;
  // The list is built from the simulator's table, so a kind added there changes the expected
  // message as well. The parser must then list the same kinds in the same order.
  for (const sim::KindDescription& kind : sim::kKinds) {
    kinds += (kinds.empty() ? "" : ", ") + std::string(kind.Word);
  }
  struct Case {
    std::string Text;
    std::string Message;
  };
  // Some cases depend on which check comes first. The overlong first line also holds a bad key,
  // but its length is reported. Module 08 is reported as out of range and not for its leading
  // zero, while 07 is in range and gets the message on spelling. A name of 65 letters is quoted as
  // its first 40 and "...", and the escape byte is shown as '?', so that a message cannot send
  // control codes to a terminal; the UTF-8 bytes of a letter are kept as they are.
  const Case cases[] = {
      // names
      {"-pump digital-output/0",
       "t:1: '-pump' is not a name (1 to 64 letters, digits, '_', "
       "'-' or '.', not starting with '.' or '-')"},
      {"\n.pump digital-output/0",
       "t:2: '.pump' is not a name (1 to 64 letters, digits, '_', "
       "'-' or '.', not starting with '.' or '-')"},
      {"pump/1 digital-output/0",
       "t:1: 'pump/1' is not a name (1 to 64 letters, digits, '_', "
       "'-' or '.', not starting with '.' or '-')"},
      {"p\xc3\xbcmp digital-output/0",
       "t:1: 'p\xc3\xbcmp' is not a name (1 to 64 letters, digits, '_', '-' or '.', not starting "
       "with '.' or '-')"},
      // A long or odd field is quoted in part.
      {longest + "n digital-output/0",
       "t:1: '" + longest.substr(0, 40) +
           "...' is not a name (1 to 64 letters, digits, '_', '-' or '.', not "
           "starting with '.' or '-')"},
      {"pump\x1b[2J digital-output/0",
       "t:1: 'pump?[2J' is not a name (1 to 64 letters, digits, '_', '-' or '.', not "
       "starting with '.' or '-')"},
      {"pump digital-output/0 " + std::string(5000, 'x'), "t:1: longer than 4096 bytes"},
      {"pump digital-output/0\n" + std::string(4097, '#'), "t:2: longer than 4096 bytes"},
      {"pump", "t:1: 'pump' has no path"},
      {"pump # digital-output/0", "t:1: 'pump' has no path"},
      // paths
      {"pump digital-outputs/0", "t:1: 'digital-outputs' is not a module kind (" + kinds + ")"},
      {"pump Digital-Output/0", "t:1: 'Digital-Output' is not a module kind (" + kinds + ")"},
      {"pump digital-output/8", "t:1: digital-output has modules 0 to 7, not '8'"},
      // a number the tree resolves, but not its spelling in listings
      {"pump digital-output/07",
       "t:1: digital-output module '07' is spelt with a leading zero: the tree names it '7'"},
      {"pump digital-output/00",
       "t:1: digital-output module '00' is spelt with a leading zero: the tree names it '0'"},
      {"pump analog-input/1/channel/03",
       "t:1: analog-input channel '03' is spelt with a leading zero: the tree names it '3'"},
      {"pump digital-output/08", "t:1: digital-output has modules 0 to 7, not '08'"},
      {"pump digital-output/+1", "t:1: digital-output has modules 0 to 7, not '+1'"},
      {"pump digital-output/0/channel/16", "t:1: digital-output has channels 0 to 15, not '16'"},
      {"pump analog-output/0/channel/2", "t:1: analog-output has channels 0 to 1, not '2'"},
      {"pump analog-input/0/channel/4", "t:1: analog-input has channels 0 to 3, not '4'"},
      {"pump analog-input/0/channel/x", "t:1: analog-input has channels 0 to 3, not 'x'"},
      {"pump digital-output",
       "t:1: path 'digital-output' is not a module directory (digital-output/0) or a channel "
       "directory (digital-output/0/channel/3)"},
      {"pump /digital-output/0",
       "t:1: path '/digital-output/0' is not a module directory (digital-output/0) or a channel "
       "directory (digital-output/0/channel/3)"},
      {"pump digital-output//0",
       "t:1: path 'digital-output//0' is not a module directory (digital-output/0) or a channel "
       "directory (digital-output/0/channel/3)"},
      {"pump digital-output/0/",
       "t:1: path 'digital-output/0/' is not a module directory (digital-output/0) or a channel "
       "directory (digital-output/0/channel/3)"},
      {"pump digital-output/0/channel",
       "t:1: path 'digital-output/0/channel' is not a module directory (digital-output/0) or a "
       "channel directory (digital-output/0/channel/3)"},
      {"pump digital-output/0/state.txt",
       "t:1: path 'digital-output/0/state.txt' is not a module directory (digital-output/0) or a "
       "channel directory (digital-output/0/channel/3)"},
      {"pump digital-output/0/channel/3/state.txt",
       "t:1: path 'digital-output/0/channel/3/state.txt' is not a module directory "
       "(digital-output/0) or a channel directory (digital-output/0/channel/3)"},
      // keys
      {"pump digital-output/0 colour=red", "t:1: unknown key 'colour'"},
      {"pump digital-output/0 safe", "t:1: 'safe' is not KEY=VALUE"},
      {"pump digital-output/0 =0", "t:1: '=0' is not KEY=VALUE"},
      // a name used twice, here after an entry with a fault-free comment
      {"# names\npump digital-output/0 # first\n\ndoor digital-input/0\npump digital-output/1",
       "t:5: name 'pump' is already given on line 2"},
      // two safe= for one output, whichever comes first
      {"a digital-output/0/channel/3 safe=1\nb digital-output/0/channel/3 safe=0",
       "t:2: safe= on digital-output/0/channel/3 sets an output that line 1 "
       "(digital-output/0/channel/3) sets already"},
      {"a digital-output/2 safe=1000000000000001\n\nb digital-output/2/channel/0 safe=0",
       "t:3: safe= on digital-output/2/channel/0 sets an output that line 1 (digital-output/2) "
       "sets already"},
      {"a analog-output/1/channel/1 safe=2\nb analog-output/1/channel/1 safe=2",
       "t:2: safe= on analog-output/1/channel/1 sets an output that line 1 "
       "(analog-output/1/channel/1) sets already"},
      {"a digital-output/5/channel/9 safe=1\nb digital-output/5 safe=0000000000000000",
       "t:2: safe= on digital-output/5 sets an output that line 1 (digital-output/5/channel/9) "
       "sets already"},
      // the first fault counts
      {"pump digital-output/9\npump digital-output/0",
       "t:1: digital-output has modules 0 to 7, "
       "not '9'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    // A new table and error for each case, so that nothing left from the case before can make this
    // one pass.
    ChannelTable table;
    std::string error;
    EXPECT_FALSE(TryParseChannelTable("t", c.Text, table, error));
    EXPECT_EQ(error, c.Message);
    EXPECT_TRUE(table.Entries.empty());
  }
}

// Takes the largest values that must pass, against the cases above that go one step too far: a
// name of 64 letters where 65 are refused, module 7, and channel 15 of a digital input or 1 of an
// analog output. A name may also be a lone digit, as "0" is.
TEST(ChannelTableTest, TheLongestNameAndEveryIndexAreAccepted) {
  const std::string longest(64, 'n');
  ChannelTable table;
  std::string error;
  ASSERT_TRUE(TryParseChannelTable(
      "t",
      longest +
          " digital-input/7/channel/15\na analog-output/7/channel/1\n0 analog-input/0/channel/0",
      table, error))
      << error;
  EXPECT_NE(table.Find(longest), nullptr);
  EXPECT_NE(table.Find("0"), nullptr);
}

// Gives each test a directory of its own under /tmp and removes it afterwards, so tests running at
// the same time do not meet in one file.
class ChannelTableFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the X
    // characters.
    char pattern[] = "/tmp/rackfs-channels-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // These are the names the tests create. rmdir removes only an empty directory, so a test that
    // makes another file must add it here or the directory stays behind. Names a test did not
    // create make unlink fail, which is ignored.
    for (const char* name : {"/names", "/fifo", "/large", "/link"}) ::unlink((dir_ + name).c_str());
    ::rmdir(dir_.c_str());
  }
  std::string dir_;
};

TEST_F(ChannelTableFileTest, LoadsAFileAndNamesItInFaults) {
  const std::string file = dir_ + "/names";
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before the loader opens it; a named stream would need an explicit close.
  std::ofstream(file) << "pump digital-output/0/channel/3\nbad digital-output/0/channel/99\n";
  ChannelTable table;
  std::string error;
  EXPECT_FALSE(TryLoadChannelTable(file, table, error));
  EXPECT_EQ(error, file + ":2: digital-output has channels 0 to 15, not '99'");

  // Opening the file again truncates it, so the bad second line is gone and the same path now
  // loads.
  std::ofstream(file) << "pump digital-output/0/channel/3\n";
  ASSERT_TRUE(TryLoadChannelTable(file, table, error)) << error;
  EXPECT_EQ(table.File, file);
  // The table was already passed to the failed load, whose first line was good, so one entry also
  // shows that nothing was carried over.
  ASSERT_EQ(table.Entries.size(), 1u);
}

TEST_F(ChannelTableFileTest, AFileThatCannotBeReadGivesTheReason) {
  struct Case {
    std::string File;
    std::string Message;
  };
  // The array only holds paths; the FIFO and the large file are made below, before the loop. A
  // FIFO without a writer would block a plain open for reading, and /dev/zero never reaches an
  // end, so the kind of file has to be checked and not just the result of a read.
  const Case cases[] = {
      {dir_ + "/missing", dir_ + "/missing: No such file or directory"},
      {dir_, dir_ + ": not a regular file"},
      // Neither waits nor reads without end.
      {dir_ + "/fifo", dir_ + "/fifo: not a regular file"},
      {"/dev/zero", "/dev/zero: not a regular file"},
      {dir_ + "/large", dir_ + "/large: larger than 1048576 bytes"},
      {"", ": No such file or directory"},
  };
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  // The 1 << 20 fill characters are already 1048576 bytes, the limit itself, and the 22 bytes of
  // the first line take the file over it. The fill is also far longer than a line may be, yet the
  // size of the file is what gets reported.
  std::ofstream(dir_ + "/large") << "pump digital-output/0\n" << std::string(1 << 20, '#');
  for (const Case& c : cases) {
    ChannelTable table;
    std::string error;
    EXPECT_FALSE(TryLoadChannelTable(c.File, table, error));
    EXPECT_EQ(error, c.Message);
  }
  // A link to a table is read as the table.
  std::ofstream(dir_ + "/names") << "pump digital-output/0\n";
  // The check for a regular file must therefore look at what the link points to and not at the
  // link itself.
  ASSERT_EQ(::symlink((dir_ + "/names").c_str(), (dir_ + "/link").c_str()), 0);
  ChannelTable table;
  std::string error;
  EXPECT_TRUE(TryLoadChannelTable(dir_ + "/link", table, error)) << error;
}

}  // namespace
}  // namespace rackfs
