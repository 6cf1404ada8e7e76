// The files the inputs add: count.txt on counting channels, events.txt in
// digital modules with --events, and the debounced levels the reads show,
// through the handlers on a simulated rack.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "channels/channel_table.h"
#include "child_process.h"
#include "fs/event_files.h"
#include "fs/node_inodes.h"
#include "fs/rack_inputs.h"
#include "path_handlers.h"
#include "rack_fixture.h"

namespace rackfs {
namespace {

using namespace std::chrono_literals;
using testing::RackState;

InputSettings Settings(const std::string& text) {
  ChannelTable table;
  std::string error;
  EXPECT_TRUE(TryParseChannelTable("t", text, table, error)) << error;
  return InputSettingsFromTable(table);
}

class InputFilesTest : public ::testing::Test {
 protected:
  InputFilesTest()
      : rig_(sim::RackBuilder().DigitalInput(0).DigitalOutput(1).AnalogInput(0).Build()) {}

  // Once per test, as the daemon sets them once before its session.
  void Add(const std::string& table, bool events) {
    ASSERT_FALSE(inputs_.has_value());
    inputs_.emplace(fs().Modules, fs().Watch.Sampling(), Settings(table), events);
    fs().Watch.SetInputs(&*inputs_);
  }
  // A filesystem of its own, built once the modules are found, as the
  // daemon builds it: its change watch hears the looks at them.
  RackFilesystem& fs() { return fs_; }
  // As the session's end: no look reaches the inputs once they go.
  void TearDown() override { fs().Watch.Stop(); }

  RackState rig_;
  RackFilesystem fs_{rig_.State().Modules, Timespec::FromUtcNow()};
  std::optional<RackInputs> inputs_;  // last: gone before the filesystem
};

TEST_F(InputFilesTest, TheFilesAppearOnlyWhereTheTableAndTheOptionAddThem) {
  const std::vector<std::string> module = {".", "..", "state.txt", "state.bin", "channel"};
  const std::vector<std::string> channel = {".", "..", "state.txt", "state.bin"};
  struct stat st {};
  EXPECT_EQ(List(fs(), "/digital-input/0"), module);
  EXPECT_EQ(Getattr(fs(), "/digital-input/0/events.txt", &st), -ENOENT);
  EXPECT_EQ(Getattr(fs(), "/digital-input/0/channel/3/count.txt", &st), -ENOENT);

  // A table without --events: the count only, where the table counts.
  Add("meter digital-input/0/channel/3 count=rising\n", false);
  EXPECT_EQ(List(fs(), "/digital-input/0"), module);
  EXPECT_EQ(List(fs(), "/digital-input/0/channel/3"),
            (std::vector<std::string>{".", "..", "state.txt", "state.bin", "count.txt"}));
  EXPECT_EQ(List(fs(), "/digital-input/0/channel/4"), channel);
  EXPECT_EQ(Getattr(fs(), "/digital-input/0/events.txt", &st), -ENOENT);
}

TEST_F(InputFilesTest, WithEventsEveryDigitalModuleHasItsStream) {
  Add("meter digital-input/0/channel/3 count=rising\n", true);
  struct stat st {};
  const std::vector<std::string> withEvents = {".",         "..",         "state.txt",
                                               "state.bin", "events.txt", "channel"};
  EXPECT_EQ(List(fs(), "/digital-input/0"), withEvents);
  EXPECT_EQ(List(fs(), "/digital-output/1"), withEvents);
  struct Expected {
    const char* Path;
    int Result;
    mode_t Mode;
    off_t Size;
  };
  const Expected files[] = {
      {"/digital-input/0/events.txt", 0, S_IFREG | 0444, 0},
      {"//digital-output/1//events.txt/", 0, S_IFREG | 0444, 0},
      {"/digital-input/0/channel/3/count.txt", 0, S_IFREG | 0666, 21},
      {"/digital-input/0/channel/4/count.txt", -ENOENT, 0, 0},
      {"/digital-output/1/channel/3/count.txt", -ENOENT, 0, 0},
      {"/analog-input/0/events.txt", -ENOENT, 0, 0},
      {"/digital-input/0/channel/events.txt", -ENOENT, 0, 0},
      {"/digital-input/0/state.txt/events.txt", -ENOENT, 0, 0},
      {"/events.txt", -ENOENT, 0, 0},
  };
  for (const Expected& file : files) {
    st = {};
    ASSERT_EQ(Getattr(fs(), file.Path, &st), file.Result) << file.Path;
    if (file.Result != 0) continue;
    EXPECT_EQ(st.st_mode, file.Mode) << file.Path;
    EXPECT_EQ(st.st_size, file.Size) << file.Path;
    // Its inode names it, as the session's lookups do.
    TreeNode node;
    ASSERT_TRUE(TryResolveNode(fs(), file.Path, node));
    TreeNode back;
    ASSERT_TRUE(TryNodeOfInode(fs(), InodeOf(node), back)) << file.Path;
    EXPECT_EQ(CanonicalPath(back), CanonicalPath(node));
  }
}

TEST_F(InputFilesTest, ACountReadsInDecimalAndOnlyZeroResetsIt) {
  Add("meter digital-input/0/channel/3 count=both\n", false);
  // A counted module is sampled for as long as the daemon runs: with the
  // sampling ended, the wire shows only what the count's own calls send.
  fs().Watch.Stop();
  rig_.TakeWire();
  const char* path = "/digital-input/0/channel/3/count.txt";
  EXPECT_EQ(ReadAll(fs(), path), "0\n");
  for (int i = 0; i < 3; ++i) inputs_->Counts().Add(ModuleKind::DigitalInput, 0, 3);
  EXPECT_EQ(ReadAll(fs(), path), "3\n");
  const std::pair<std::string, int> writes[] = {
      {"1", -EINVAL}, {"00", -EINVAL}, {"-0", -EINVAL}, {"", -EINVAL}, {"0 0", -EINVAL}};
  for (const auto& [text, result] : writes) {
    EXPECT_EQ(Write(fs(), path, text.data(), text.size(), 0), result) << text;
  }
  EXPECT_EQ(ReadAll(fs(), path), "3\n");
  EXPECT_EQ(Write(fs(), path, "0\n", 2, 0), 2);
  EXPECT_EQ(ReadAll(fs(), path), "0\n");
  // Writable although the module is an input: open and truncate as the
  // shell's > does.
  fuse_file_info fi{};
  fi.flags = O_WRONLY | O_TRUNC;
  EXPECT_EQ(Open(fs(), path, &fi), 0);
  EXPECT_EQ(Truncate(fs(), path), 0);
  Release(fs(), &fi);
  EXPECT_EQ(rig_.TakeWire(), std::vector<std::string>{}) << "a count needs no bus";
}

TEST_F(InputFilesTest, AnEventsFileOpensForReadingOnlyAndIsAStreamOfItsOwn) {
  Add("", true);
  const char* path = "/digital-output/1/events.txt";
  for (const int flags : {O_WRONLY, O_RDWR}) {
    fuse_file_info fi{};
    fi.flags = flags;
    EXPECT_EQ(Open(fs(), path, &fi), -EACCES) << flags;
  }
  EXPECT_EQ(Truncate(fs(), path), -EACCES);
  EXPECT_EQ(Write(fs(), path, "x", 1, 0), -EACCES);

  fuse_file_info first{};
  fuse_file_info second{};
  ASSERT_EQ(Open(fs(), path, &first), 0);
  EXPECT_EQ(first.nonseekable, 1u);
  OpenFile* a = OpenFileRegistry::FromHandle(first.fh);
  ASSERT_NE(a->Events, nullptr);
  EXPECT_EQ(fs().Watch.SampledModuleCount(), 1u) << "sampled while open";
  // A write through the daemon makes its line at once, in each open stream.
  const std::string on = "1";
  ASSERT_EQ(Write(fs(), "/digital-output/1/channel/2/state.txt", on.data(), 1, 0), 1);
  ASSERT_EQ(Open(fs(), path, &second), 0);
  OpenFile* b = OpenFileRegistry::FromHandle(second.fh);
  ASSERT_EQ(Write(fs(), "/digital-output/1/channel/2/state.txt", "0", 1, 0), 1);
  const std::string lines = a->Events->Take(4096);
  ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
  EXPECT_NE(lines.find(" 2 1\n"), std::string::npos) << lines;
  EXPECT_TRUE(lines.ends_with(" 2 0\n")) << lines;
  EXPECT_TRUE(b->Events->Take(4096).ends_with(" 2 0\n")) << "opened between the two";

  unsigned revents = 0;
  EXPECT_EQ(Poll(fs(), path, &first, PollHandle(), revents), 0);
  EXPECT_EQ(revents, 0u) << "nothing queued";
  ASSERT_EQ(Write(fs(), "/digital-output/1/state.txt", "1000000000000000", 16, 0), 16);
  EXPECT_EQ(Poll(fs(), path, &first, PollHandle(), revents), 0);
  EXPECT_EQ(revents, unsigned{POLLIN | POLLRDNORM});

  Release(fs(), &first);
  Release(fs(), &second);
  EXPECT_EQ(fs().Watch.SampledModuleCount(), 0u) << "no stream, no sampling";
}

TEST_F(InputFilesTest, ReadsShowTheDebouncedLevelFromTheSamples) {
  Add("door digital-input/0/channel/3 debounce=30\n", false);
  ModuleSampling& sampling = fs().Watch.Sampling();
  EXPECT_EQ(fs().Watch.SampledModuleCount(), 1u) << "a debounced module is always sampled";
  const char* path = "/digital-input/0/channel/3/state.txt";
  const char* other = "/digital-input/0/channel/4/state.txt";
  sampling.Look(ModuleKind::DigitalInput, 0);
  // Lines 3 and 4 pulled low: both active on the wire.
  rig_.Rack().SetDigitalInputLevels(0, 0xFFE7);
  const auto changed = std::chrono::steady_clock::now();
  sampling.Look(ModuleKind::DigitalInput, 0);
  EXPECT_EQ(ReadAll(fs(), other), "1\n") << "not debounced: as sampled";
  if (std::chrono::steady_clock::now() - changed < 20ms) {
    EXPECT_EQ(ReadAll(fs(), path), "0\n") << "held for less than the debounce time";
  }
  EXPECT_TRUE(testing_support::WaitUntil(
      [&] {
        sampling.Look(ModuleKind::DigitalInput, 0);
        return ReadAll(fs(), path) == "1\n";
      },
      5s));
  EXPECT_GE(std::chrono::steady_clock::now() - changed, 30ms);
  // A module that does not answer fails the read as always.
  rig_.Rack().Unplug(sim::ModuleKind::DigitalInput, 0);
  testing::StderrCapture quiet;
  EXPECT_EQ(ReadAll(fs(), path), "error -5");
}

}  // namespace
}  // namespace rackfs
