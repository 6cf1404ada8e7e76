/*
 * Checks how a path becomes a node, or is refused, from the path's text and the table of modules
 * present. Most cases sit in one parameter table that runs against the same partly filled rack,
 * each comparing every field it expects of the node. The remaining tests cover a null path, a rack
 * without modules, the availability flags themselves and the parsing of module and channel
 * numbers. Throughout, a refusal must also leave its mark in the output: an Unknown node or an
 * index of -1.
 */
#include "fs/path_resolution.h"

#include <gtest/gtest.h>

#include <string>

#include "fs/file_node.h"

namespace rackfs {
namespace {

using AK = AnalogFileKind;
using DK = ModuleKind;
using PK = PathKind;

// Module 3 of the digital outputs, 0 of each kind, and analog input 2 answer;
// digital output 4 did not.
ModuleTables PartialRack() {
  // Modules not set below stay absent, which is what the cases on digital output 4 rely on.
  ModuleTables modules;
  for (const ModuleKindInfo& kind : kModuleKinds) modules.SetAvailable(kind.Kind, 0, true);
  modules.SetAvailable(ModuleKind::DigitalOutput, 3, true);
  // Number 7 is the highest a module can have; the case with the long run of leading zeros needs
  // it present.
  modules.SetAvailable(ModuleKind::DigitalOutput, 7, true);
  modules.SetAvailable(ModuleKind::AnalogInput, 2, true);
  return modules;
}

// The defaults are what a node holds for the levels its path does not reach: "/digital-output/3"
// sets module 3 and keeps channel -1 and no analog file. A case that must fail needs only its path
// and Unknown.
struct ResolveCase {
  const char* path;
  PK kind;  // Unknown: must fail
  // Not compared for the root or for a refused path, so there the default means nothing.
  DK domain = DK::DigitalOutput;
  int32_t module = -1;
  int32_t channel = -1;
  AK analog = AK::None;
};

class ResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTest, GivesTheNodeOfThePath) {
  const ModuleTables modules = PartialRack();
  const ResolveCase& c = GetParam();
  TreeNode node;
  const bool ok = TryResolvePath(modules, std::string_view(c.path), node);
  // For a refused path only the kind is checked; the other fields are left open.
  if (c.kind == PK::Unknown) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(node.Kind, PK::Unknown);
    return;
  }
  ASSERT_TRUE(ok);
  EXPECT_EQ(node.Kind, c.kind);
  // The root belongs to no kind of module, but its module and channel must still be -1.
  if (c.kind != PK::Root) {
    EXPECT_EQ(node.KindOfModule, c.domain);
  }
  EXPECT_EQ(node.Module, c.module);
  EXPECT_EQ(node.Channel, c.channel);
  EXPECT_EQ(node.AnalogKind, c.analog);
}

// Empty parts between slashes are skipped, so "//" is the root, while the empty path is nothing.
// "." and ".." are not steps here, not even in the middle of a path. Numbers are plain digits:
// 4294967299 is 2^32 + 3 and would become the present module 3 if it were cut to 32 bits. Channels
// run to 1 on analog outputs, 3 on analog inputs and 15 on digital modules, and only analog inputs
// have amps files.
INSTANTIATE_TEST_SUITE_P(
    Paths, ResolveTest,
    ::testing::Values(
        ResolveCase{"", PK::Unknown}, ResolveCase{"/", PK::Root}, ResolveCase{"//", PK::Root},
        ResolveCase{"///", PK::Root},
        ResolveCase{"/digital-output/", PK::DomainDirectory, DK::DigitalOutput},
        ResolveCase{"//digital-output", PK::DomainDirectory, DK::DigitalOutput},
        ResolveCase{"/digital-input", PK::DomainDirectory, DK::DigitalInput},
        ResolveCase{"/analog-output", PK::DomainDirectory, DK::AnalogOutput},
        ResolveCase{"/analog-input", PK::DomainDirectory, DK::AnalogInput},
        ResolveCase{"digital-output", PK::DomainDirectory, DK::DigitalOutput},
        ResolveCase{"/Digital-Output", PK::Unknown}, ResolveCase{"/digital-output ", PK::Unknown},
        ResolveCase{"/.", PK::Unknown}, ResolveCase{"/..", PK::Unknown},
        // Module numbers.
        ResolveCase{"/digital-output/3", PK::ModuleDirectory, DK::DigitalOutput, 3},
        ResolveCase{"/digital-output/003", PK::ModuleDirectory, DK::DigitalOutput, 3},
        ResolveCase{"/digital-output/0000000000000000007/", PK::ModuleDirectory, DK::DigitalOutput,
                    7},
        ResolveCase{"/digital-output/+3", PK::Unknown},
        ResolveCase{"/digital-output/-0", PK::Unknown},
        ResolveCase{"/digital-output/ 3", PK::Unknown},
        ResolveCase{"/digital-output/3 ", PK::Unknown},
        ResolveCase{"/digital-output/3.0", PK::Unknown},
        ResolveCase{"/digital-output/0x3", PK::Unknown},
        ResolveCase{"/digital-output/8", PK::Unknown},
        ResolveCase{"/digital-output/4294967299", PK::Unknown},
        ResolveCase{"/digital-output/\xd9\xa3", PK::Unknown},  // a non-ASCII digit
        // Module 4 did not answer: nothing below it exists.
        ResolveCase{"/digital-output/4", PK::Unknown},
        ResolveCase{"/digital-output/4/state.txt", PK::Unknown},
        ResolveCase{"/digital-output/4/channel/0/state.txt", PK::Unknown},
        // Module files and the channel root.
        ResolveCase{"/digital-output/3/state.txt", PK::ModuleStateText, DK::DigitalOutput, 3},
        ResolveCase{"/digital-input/0/state.bin", PK::ModuleStateBinary, DK::DigitalInput, 0},
        ResolveCase{"/digital-output/3/State.txt", PK::Unknown},
        ResolveCase{"/analog-output/0/state.txt", PK::Unknown},
        ResolveCase{"/analog-input/0/state.bin", PK::Unknown},
        ResolveCase{"/analog-output/0/channel", PK::ChannelRoot, DK::AnalogOutput, 0},
        ResolveCase{"/digital-input/0/channel/", PK::ChannelRoot, DK::DigitalInput, 0},
        ResolveCase{"/digital-output/0/volts.txt", PK::Unknown},
        // Channel numbers per kind.
        ResolveCase{"/analog-output/0/channel/1", PK::ChannelDirectory, DK::AnalogOutput, 0, 1},
        ResolveCase{"/analog-output/0/channel/2", PK::Unknown},
        ResolveCase{"/analog-input/0/channel/3", PK::ChannelDirectory, DK::AnalogInput, 0, 3},
        ResolveCase{"/analog-input/0/channel/4", PK::Unknown},
        ResolveCase{"/digital-input/0/channel/15", PK::ChannelDirectory, DK::DigitalInput, 0, 15},
        ResolveCase{"/digital-input/0/channel/16", PK::Unknown},
        ResolveCase{"/digital-output/0/channel/015", PK::ChannelDirectory, DK::DigitalOutput, 0,
                    15},
        ResolveCase{"/digital-output/0/channel/-1", PK::Unknown},
        ResolveCase{"/digital-output/0/channel/", PK::ChannelRoot, DK::DigitalOutput, 0},
        ResolveCase{"/digital-output/0/chan/0", PK::Unknown},
        ResolveCase{"/digital-output/0/state.txt/0", PK::Unknown},
        // Channel files.
        ResolveCase{"/analog-input/2/channel/3/amps.bin", PK::AnalogChannelFile, DK::AnalogInput, 2,
                    3, AK::AmpsBinary},
        ResolveCase{"/analog-input/0/channel/0/amps.txt", PK::AnalogChannelFile, DK::AnalogInput, 0,
                    0, AK::AmpsText},
        ResolveCase{"/analog-input/0/channel/1/volts.txt", PK::AnalogChannelFile, DK::AnalogInput,
                    0, 1, AK::VoltsText},
        ResolveCase{"/analog-input/0/channel/2/raw.txt", PK::AnalogChannelFile, DK::AnalogInput, 0,
                    2, AK::RawText},
        ResolveCase{"/analog-input/0/channel/2/raw.bin", PK::AnalogChannelFile, DK::AnalogInput, 0,
                    2, AK::RawBinary},
        ResolveCase{"/analog-output/0/channel/1/amps.txt", PK::Unknown},
        ResolveCase{"/analog-output/0/channel/1/amps.bin", PK::Unknown},
        ResolveCase{"/analog-output/0/channel/1/volts.bin", PK::AnalogChannelFile, DK::AnalogOutput,
                    0, 1, AK::VoltsBinary},
        ResolveCase{"/analog-output/0/channel/1/Volts.bin", PK::Unknown},
        ResolveCase{"/analog-output/0/channel/1/state.txt", PK::Unknown},
        ResolveCase{"/digital-output/0/channel/0/state.txt", PK::ChannelStateText,
                    DK::DigitalOutput, 0, 0},
        ResolveCase{"//digital-output//0//channel//0//state.bin//", PK::ChannelStateBinary,
                    DK::DigitalOutput, 0, 0},
        ResolveCase{"/digital-output/0/channel/0/volts.txt", PK::Unknown},
        ResolveCase{"/digital-output/0/channel/0/state.txt/x", PK::Unknown},
        ResolveCase{"/digital-output/0/channel/./state.txt", PK::Unknown},
        ResolveCase{"/digital-output/0/channel/0/../state.txt", PK::Unknown}));

// libfuse's path, which the path handlers take, may be null.
TEST(ResolvePathTest, NullPathDoesNotResolve) {
  ModuleTables modules = PartialRack();
  const RackFilesystem fs(modules, timespec{});
  TreeNode node;
  // Set to a kind that resolves, so that Unknown afterwards shows the call reset the node and did
  // not just leave it alone.
  node.Kind = PK::Root;
  EXPECT_FALSE(TryResolveNode(fs, nullptr, node));
  EXPECT_EQ(node.Kind, PK::Unknown);
}

// The four directories of the kinds are fixed parts of the tree; only what lies below them depends
// on the modules present.
TEST(ResolvePathTest, NoModulePresentStillShowsTheKindDirectories) {
  const ModuleTables modules;
  for (const ModuleKindInfo& kind : kModuleKinds) {
    TreeNode node;
    std::string path = "/";
    path += kind.DirectoryName;
    ASSERT_TRUE(TryResolvePath(modules, std::string_view(path), node)) << path;
    EXPECT_EQ(node.Kind, PK::DomainDirectory);
    // The joined string is a temporary, but it lives to the end of the full expression, so the
    // view stays valid during the call.
    EXPECT_FALSE(TryResolvePath(modules, std::string_view(path + "/0"), node)) << path;
  }
}

TEST(ModuleAvailabilityTest, ReadsTheFlagOfTheKind) {
  const ModuleTables modules = PartialRack();
  EXPECT_TRUE(modules.IsAvailable(DK::DigitalOutput, 3));
  // The same number under another kind: the flags of one kind must not show through in another.
  EXPECT_FALSE(modules.IsAvailable(DK::DigitalInput, 3));
  EXPECT_TRUE(modules.IsAvailable(DK::AnalogInput, 2));
  EXPECT_FALSE(modules.IsAvailable(DK::AnalogOutput, 2));
  // Kinds just outside the enumeration, one past the last and one before the first, must answer
  // false and not index past the tables.
  EXPECT_FALSE(modules.IsAvailable(static_cast<DK>(kModuleKindCount), 0));
  EXPECT_FALSE(modules.IsAvailable(static_cast<DK>(-1), 0));
}

TEST(IndexParseTest, FailuresLeaveMinusOne) {
  // Each text is read both as a module and as a channel number, and the kind matters only for the
  // channel. "7" is a module, but no channel of an analog output, which has two; "15" is a channel
  // of a digital input, but no module. 2147483647 still fits an int32_t and fails on range alone,
  // while 2147483648 no longer fits.
  struct Case {
    const char* text;
    DK domain;
    int32_t module;   // expected, -1 for failure
    int32_t channel;  // expected, -1 for failure
  } cases[] = {
      {"0", DK::DigitalOutput, 0, 0},
      {"7", DK::AnalogOutput, 7, -1},
      {"1", DK::AnalogOutput, 1, 1},
      {"3", DK::AnalogInput, 3, 3},
      {"15", DK::DigitalInput, -1, 15},
      {"16", DK::DigitalInput, -1, -1},
      {"2147483647", DK::DigitalInput, -1, -1},
      {"2147483648", DK::DigitalInput, -1, -1},
      {"", DK::DigitalInput, -1, -1},
      {"1a", DK::DigitalInput, -1, -1},
      {"\t1", DK::DigitalInput, -1, -1},
  };
  for (const Case& c : cases) {
    // 99 is neither a valid index nor -1, so a parser that fails without writing its output is
    // caught.
    int32_t index = 99;
    EXPECT_EQ(TryParseModuleIndex(c.text, index), c.module >= 0) << c.text;
    EXPECT_EQ(index, c.module) << c.text;
    // Set again, or the -1 left by a failed module parse would pass for the channel parser's own:
    // with "16" both must fail, each writing its -1.
    index = 99;
    EXPECT_EQ(TryParseChannelIndex(c.domain, c.text, index), c.channel >= 0) << c.text;
    EXPECT_EQ(index, c.channel) << c.text;
  }
}

}  // namespace
}  // namespace rackfs
