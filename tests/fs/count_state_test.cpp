// The edge counts kept across restarts: the state file's atomic saves, what
// a damaged file or a full disk does, and the keeper's pace.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "channels/channel_table.h"
#include "child_process.h"
#include "fs/count_keeper.h"
#include "fs/count_state_file.h"
#include "fs/edge_counts.h"
#include "private_mounts.h"
#include "text_files.h"

namespace rackfs {
namespace {

using testing_support::ReadFile;

// Builds the settings from table text, so a test states its counting channels as a user's table
// would. A parse error fails the test but does not stop it.
InputSettings Settings(const std::string& table) {
  ChannelTable parsed;
  std::string error;
  EXPECT_TRUE(TryParseChannelTable("t", table, parsed, error)) << error;
  return InputSettingsFromTable(parsed);
}

// The temporary stream is closed at the end of the statement, so the text is in the file when the
// function returns.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> DirectoryNames(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // The directory iterator gives no fixed order, and the tests compare names by position.
  std::sort(names.begin(), names.end());
  return names;
}

class CountStateTest : public ::testing::Test {
 protected:
  // Must stay above file_, which is constructed from this path.
  std::string dir_ = testing_support::MakeTempDir("rackfs-counts");
  CountStateFile file_{dir_};
  void TearDown() override { std::filesystem::remove_all(dir_); }
};

TEST_F(CountStateTest, ASaveIsReadBackAndLeavesNothingElse) {
  const CountStateFile::Counts counts{{"digital-input/0/channel/3", 1234},
                                      {"digital-input/7/channel/15", 0}};
  ASSERT_EQ(file_.Save(counts), 0);
  // A first line with the format's version, then one line for each channel with its count. A count
  // of zero is written as well.
  EXPECT_EQ(ReadFile(file_.Path()),
            "rackfs-counts 1\ndigital-input/0/channel/3 1234\ndigital-input/7/channel/15 0\n");
  // Saving goes through a second file, counts.new, which must be gone once the save has succeeded.
  EXPECT_EQ(DirectoryNames(dir_), std::vector<std::string>{"counts"});
  std::string notice;
  EXPECT_EQ(file_.Load(notice), counts);
  EXPECT_EQ(notice, "");
  // A missing file is a first start, not a fault.
  std::filesystem::remove(file_.Path());
  EXPECT_TRUE(file_.Load(notice).empty());
  EXPECT_EQ(notice, "");
}

TEST_F(CountStateTest, ADamagedOrForeignFileIsSetAsideWhole) {
  struct Case {
    const char* Text;
    const char* Reason;
  };
  const Case cases[] = {
      {"", "is damaged (it is empty)"},
      {"rackfs-counts 2\ndigital-input/0/channel/3 5\n",
       "is of another version ('rackfs-counts 2')"},
      {"counts\n", "is damaged (its first line is not 'rackfs-counts 1')"},
      {"rackfs-counts 1\ndigital-input/0/channel/3 5", "is damaged (line 2 has no line feed)"},
      {"rackfs-counts 1\ndigital-input/0/channel/3 -5\n",
       "is damaged (line 2 is not a channel and its count)"},
      {"rackfs-counts 1\ndigital-input/0/channel/3\n",
       "is damaged (line 2 is not a channel and its count)"},
      {"rackfs-counts 1\na 1\na 2\n", "is damaged (line 3 is not a channel and its count)"},
      {"rackfs-counts 1\na 99999999999999999999999\n",
       "is damaged (line 2 is not a channel and its count)"},
      {"rackfs-counts 1\na 5 6\n", "is damaged (line 2 is not a channel and its count)"},
  };
  for (const Case& c : cases) {
    // Each case starts with an empty directory, so the single name found afterwards can only be
    // its own set-aside file.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    WriteText(file_.Path(), c.Text);
    std::string notice;
    EXPECT_TRUE(file_.Load(notice).empty()) << c.Text;
    const std::vector<std::string> names = DirectoryNames(dir_);
    ASSERT_EQ(names.size(), 1u) << c.Text;
    const std::string aside = dir_ + "/" + names[0];
    EXPECT_TRUE(names[0].starts_with("counts.set-aside-")) << names[0];
    // The damaged text is kept byte for byte under the new name, so nothing is lost by starting
    // from zero.
    EXPECT_EQ(ReadFile(aside), c.Text);
    EXPECT_EQ(notice, "The counts file " + file_.Path() + " " + c.Reason + "; set aside as " +
                          aside + ", counting starts from zero.");
  }
}

TEST_F(CountStateTest, ASecondSetAsideKeepsTheFirst) {
  std::string notice;
  WriteText(file_.Path(), "junk\n");
  file_.Load(notice);
  WriteText(file_.Path(), "more junk\n");
  file_.Load(notice);
  const std::vector<std::string> names = DirectoryNames(dir_);
  ASSERT_EQ(names.size(), 2u);
  // Both files survive two loads in quick succession. The names are sorted, so this also checks
  // that they sort in the order in which the files were set aside.
  EXPECT_EQ(ReadFile(dir_ + "/" + names[0]) + ReadFile(dir_ + "/" + names[1]), "junk\nmore junk\n");
}

TEST(EdgeCountsTest, RestoreTakesWhatStillCountsAndDropsTheRest) {
  EdgeCounts counts(
      Settings("a digital-input/0/channel/3 count=rising\n"
               "b digital-input/1/channel/0 count=both debounce=5\n"));
  // Restore returns one message for each count it cannot place: channel 3 is in the settings and
  // takes 41, channel 4 is not and is reported with its value.
  const std::vector<std::string> dropped =
      counts.Restore({{"digital-input/0/channel/3", 41}, {"digital-input/0/channel/4", 7}});
  EXPECT_EQ(dropped, std::vector<std::string>{
                         "The saved count of digital-input/0/channel/4 (7) is dropped: the "
                         "channel no longer counts."});
  EXPECT_EQ(counts.Value(ModuleKind::DigitalInput, 0, 3), 41u);
  counts.Add(ModuleKind::DigitalInput, 0, 3);
  counts.Add(ModuleKind::DigitalInput, 0, 4);  // does not count
  counts.Add(ModuleKind::DigitalInput, 1, 0);
  // The restored 41 and one edge make 42. The edge on channel 4 is ignored, so that channel does
  // not appear here either.
  EXPECT_EQ(counts.Snapshot(), (CountStateFile::Counts{{"digital-input/0/channel/3", 42},
                                                       {"digital-input/1/channel/0", 1}}));
  const uint64_t before = counts.Changes();
  counts.Reset(ModuleKind::DigitalInput, 0, 3);
  // A reset must register as a change although no edge was added. Only a difference is checked,
  // not its size or direction.
  EXPECT_NE(counts.Changes(), before);
  EXPECT_EQ(counts.Value(ModuleKind::DigitalInput, 0, 3), 0u);
}

TEST_F(CountStateTest, TheKeeperSavesOnlyWhatChangedAndAtItsStop) {
  EdgeCounts counts(Settings("a digital-input/0/channel/3 count=rising\n"));
  CountKeeper keeper(counts, file_);
  keeper.Load();
  const auto now = CountKeeper::Clock::now();
  // Loading without a file leaves nothing to save, so no file of zeros is created.
  keeper.SaveIfChanged(now);
  EXPECT_FALSE(std::filesystem::exists(file_.Path())) << "nothing changed yet";
  counts.Add(ModuleKind::DigitalInput, 0, 3);
  // The same moment as the call before: a call that had nothing to save does not hold back the
  // next one.
  keeper.SaveIfChanged(now);
  EXPECT_EQ(ReadFile(file_.Path()), "rackfs-counts 1\ndigital-input/0/channel/3 1\n");
  counts.Add(ModuleKind::DigitalInput, 0, 3);
  // Stopping writes the second edge, which no SaveIfChanged call has picked up.
  keeper.Stop();
  EXPECT_EQ(ReadFile(file_.Path()), "rackfs-counts 1\ndigital-input/0/channel/3 2\n");
}

// A full disk: counting goes on, the old file stays whole, one line a minute.
TEST(CountStateFullDiskTest, CountingGoesOnWithALineAMinute) {
  if (!testing_support::CanMountPrivately()) GTEST_SKIP() << "needs a private mount namespace";
  const std::string dir = testing_support::MakeTempDir("rackfs-counts-full");
  // A file system of 16 KiB can really be filled, so the save meets a true "no space" error.
  ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=16k"), 0);
  CountStateFile file(dir);
  EdgeCounts counts(Settings("a digital-input/0/channel/3 count=rising\n"));
  CountKeeper keeper(counts, file);
  counts.Add(ModuleKind::DigitalInput, 0, 3);
  const auto start = CountKeeper::Clock::now();
  // The result tells whether a failure line was printed, not whether the save worked: it is false
  // after a success and also after a failure that stays silent.
  EXPECT_FALSE(keeper.SaveIfChanged(start));
  const std::string saved = ReadFile(file.Path());
  {
    std::ofstream filler(dir + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    // Up to 256 KiB are offered to the 16 KiB disk; the loop ends when the stream reports its
    // first failed write.
    for (int i = 0; i < 64 && filler; ++i) filler << block << std::flush;
  }
  counts.Add(ModuleKind::DigitalInput, 0, 3);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(keeper.SaveIfChanged(start));
  // No edge was added since the failed save, but the unsaved one is still pending. The retry fails
  // again, without a line because only 30 seconds have passed.
  EXPECT_FALSE(keeper.SaveIfChanged(start + std::chrono::seconds(30)));
  counts.Add(ModuleKind::DigitalInput, 0, 3);
  EXPECT_FALSE(keeper.SaveIfChanged(start + std::chrono::seconds(59)));
  // The pace is counted from the last printed line, at the start: 59 seconds are too few, 61 are
  // enough for the second one.
  EXPECT_TRUE(keeper.SaveIfChanged(start + std::chrono::seconds(61)));
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines, "Cannot save the counts in " + file.Path() +
                       ": No space left on device; counting goes on.\n"
                       "Cannot save the counts in " +
                       file.Path() + ": No space left on device; counting goes on.\n");
  EXPECT_EQ(counts.Value(ModuleKind::DigitalInput, 0, 3), 3u);
  // The failed saves left the old file with its count of 1, because the new text never took its
  // place.
  EXPECT_EQ(ReadFile(file.Path()), saved);
  EXPECT_FALSE(std::filesystem::exists(dir + "/counts.new"));
  // Room again: the next save takes the count as it is now.
  std::filesystem::remove(dir + "/filler");
  // One second after a failure line the save is tried and succeeds, so the minute limits the lines
  // and not the attempts. No new edge is needed: the count of 3 was still waiting.
  EXPECT_FALSE(keeper.SaveIfChanged(start + std::chrono::seconds(62)));
  EXPECT_EQ(ReadFile(file.Path()), "rackfs-counts 1\ndigital-input/0/channel/3 3\n");
  ::umount2(dir.c_str(), MNT_DETACH);
  // Comes after the unmount, since a directory cannot be removed while something is mounted on it.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace rackfs
