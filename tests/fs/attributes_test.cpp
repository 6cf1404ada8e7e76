/*
 * Checks what the attribute and listing handlers answer for paths of the rack tree, and which file
 * times they store on the way. The fixture makes only modules 0 and 5 available, so one rig gives
 * both paths that resolve and paths that do not. Listings are gathered through a filler callback,
 * and whole stat structures are compared byte for byte with an expected one. Attribute requests
 * for files add entries to the filesystem's time map while those for directories add none, so the
 * tests that check the map's size depend on which requests came before.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fs/attribute_handlers.h"
#include "fs/node_attributes.h"
#include "fs/rack_filesystem.h"
#include "path_handlers.h"
#include "sim/module_kind.h"
#include "timespec_compare.h"

namespace rackfs {
namespace {

// What one Readdir call handed out. The handler sees it only as an opaque buffer pointer, which
// CollectEntry casts back.
struct Listing {
  std::vector<std::string> names;
  bool onlyPlainCalls = true;
  int answer = 0;  // what the filler returns (1: buffer full)
};

int CollectEntry(void* buffer, const char* name, const struct stat* st, off_t offset,
                 fuse_fill_dir_flags flags) {
  auto& listing = *static_cast<Listing*>(buffer);
  listing.names.emplace_back(name);
  // The flag is never set back to true, so a single call with a stat, an offset or flags marks the
  // whole listing.
  if (st != nullptr || offset != 0 || flags != 0) listing.onlyPlainCalls = false;
  return listing.answer;
}

Listing List(RackFilesystem& state, const char* path, int* result, int fillerAnswer = 0) {
  Listing listing;
  // Set before the call, because CollectEntry returns it from the first entry on.
  listing.answer = fillerAnswer;
  *result = Readdir(state, path, &listing, CollectEntry);
  return listing;
}

// Each number is switched on for all four kinds, so {0, 5} makes eight modules available.
void MakeAvailable(RackFilesystem& state, std::initializer_list<int> modules) {
  for (int m : modules) {
    state.Modules.SetAvailable(ModuleKind::DigitalOutput, m, true);
    state.Modules.SetAvailable(ModuleKind::DigitalInput, m, true);
    state.Modules.SetAvailable(ModuleKind::AnalogOutput, m, true);
    state.Modules.SetAvailable(ModuleKind::AnalogInput, m, true);
  }
}

class AttributesTest : public ::testing::Test {
 protected:
  AttributesTest() {
    // The two ids differ, so a handler that swapped owner and group would fail the comparisons.
    state_.OwnerUid = 1234;
    state_.OwnerGid = 5678;
    // The nanoseconds are not zero, so a time cut to whole seconds would not compare equal.
    state_.StartTime = timespec{1700000000, 123400};
    MakeAvailable(state_, {0, 5});
  }

  // The stat that Getattr wrote, the buffer first filled with garbage so that
  // a field left unwritten shows.
  struct stat Attributes(const char* path, int expectedResult = 0) {
    struct stat st;
    std::memset(&st, 0xAB, sizeof st);
    EXPECT_EQ(Getattr(state_, path, &st), expectedResult) << path;
    return st;
  }

  // The key is derived from the resolved node and not from the text of the path, so every spelling
  // that resolves to the same file gives the same key.
  FileTimes::Key KeyOf(const char* path) {
    TreeNode node;
    EXPECT_TRUE(TryResolvePath(state_.Modules, path, node)) << path;
    return FileTimeKey(node);
  }

  // The names a directory lists, "." and ".." included.
  std::vector<std::string> Entries(const std::string& path) {
    int result = -1;
    const Listing listing = List(state_, path.c_str(), &result);
    EXPECT_EQ(result, 0) << path;
    return listing.names;
  }

  // Must stay above state_, which is constructed from it: members are initialised in the order of
  // their declaration.
  ModuleTables modules_;
  RackFilesystem state_{modules_, timespec{}};
};

// The tree never changes after start-up, and its directories say so.
TEST_F(AttributesTest, DirectoriesShareOneShapeAndTheStartTime) {
  for (const char* path : {"/", "/digital-output", "/analog-input/5", "/analog-output/0/channel",
                           "/digital-input/5/channel/15", "/digital-input/005/channel/015"}) {
    const struct stat st = Attributes(path);
    struct stat expected {};
    expected.st_mode = 040755;
    // The count is 2 for the root as well, although it has subdirectories; it does not tell how
    // many there are.
    expected.st_nlink = 2;
    expected.st_uid = 1234;
    expected.st_gid = 5678;
    expected.st_blksize = 4096;
    expected.st_atim = state_.StartTime;
    expected.st_mtim = state_.StartTime;
    expected.st_ctim = state_.StartTime;
    // Compares every byte, padding and reserved fields included. As Attributes filled the buffer
    // with 0xAB, this holds only if the handler clears the whole structure first.
    EXPECT_EQ(std::memcmp(&st, &expected, sizeof st), 0) << path;
  }
  EXPECT_EQ(state_.Times.Size(), 0u);
}

// The size follows from the file's name and its place in the tree: state.txt has 17 bytes for a
// whole module but 2 for one channel.
TEST_F(AttributesTest, FilesReportModeSizeBlocksAndStartTime) {
  struct Case {
    const char* path;
    off_t size;
  } cases[] = {
      {"/digital-output/0/state.txt", 17},           {"/digital-input/5/state.bin", 2},
      {"/digital-output/5/channel/15/state.txt", 2}, {"/digital-input/0/channel/0/state.bin", 1},
      {"/analog-output/0/channel/1/volts.txt", 32},  {"/analog-output/0/channel/1/raw.txt", 32},
      {"/analog-output/5/channel/0/volts.bin", 4},   {"/analog-output/5/channel/0/raw.bin", 2},
      {"/analog-input/0/channel/3/amps.txt", 32},    {"/analog-input/0/channel/3/amps.bin", 4},
      {"/analog-input/5/channel/2/volts.bin", 4},    {"/analog-input/5/channel/2/raw.bin", 2},
  };
  for (const Case& c : cases) {
    const struct stat st = Attributes(c.path);
    struct stat expected {};
    expected.st_mode = 0100666;
    expected.st_nlink = 1;
    expected.st_uid = 1234;
    expected.st_gid = 5678;
    expected.st_size = c.size;
    expected.st_blksize = 4096;
    // One block whatever the size, even for the files of a single byte.
    expected.st_blocks = 1;
    expected.st_atim = state_.StartTime;
    expected.st_mtim = state_.StartTime;
    expected.st_ctim = state_.StartTime;
    EXPECT_EQ(std::memcmp(&st, &expected, sizeof st), 0) << c.path;
    // Asked again: still the start time, and now stored for the file.
    EXPECT_TRUE(Attributes(c.path).st_mtim == state_.StartTime) << c.path;
    timespec stored{};
    EXPECT_TRUE(state_.Times.TryGet(KeyOf(c.path), stored)) << c.path;
  }
}

// The time is stored before the file's attributes are first asked for, so the handler has to
// prefer a stored time to the start time. The one stored value serves as access, modification and
// change time.
TEST_F(AttributesTest, FileTimesFollowTheFileTimes) {
  const char* path = "/digital-output/0/state.txt";
  const timespec written{1800000000, 500};
  state_.Times.Store(KeyOf(path), written);
  const struct stat st = Attributes(path);
  EXPECT_TRUE(st.st_atim == written);
  EXPECT_TRUE(st.st_mtim == written);
  EXPECT_TRUE(st.st_ctim == written);
  // Other files keep their own time.
  EXPECT_TRUE(Attributes("/digital-output/0/state.bin").st_mtim == state_.StartTime);
}

TEST_F(AttributesTest, LeadingZerosNameTheSameFileWithTheSameTimes) {
  const struct stat plain = Attributes("/digital-output/0/channel/3/state.txt");
  const struct stat padded = Attributes("/digital-output/000/channel/0003/state.txt");
  EXPECT_EQ(plain.st_size, padded.st_size);
  // Two requests under two spellings leave one entry, so the padded path found the entry of the
  // plain one.
  EXPECT_EQ(state_.Times.Size(), 1u);
  // This time lies long before the start time and is reported all the same: the stored value
  // counts, not the later of the two. It is stored under a third spelling and read back under two
  // others.
  state_.Times.Store(KeyOf("/digital-output/00/channel/3/state.txt"), timespec{1, 0});
  EXPECT_TRUE(Attributes("/digital-output/0/channel/3/state.txt").st_mtim == (timespec{1, 0}));
  EXPECT_TRUE(Attributes("/digital-output/0/channel/03/state.txt").st_ctim == (timespec{1, 0}));
  // The neighbours keep their own.
  EXPECT_TRUE(Attributes("/digital-output/0/channel/3/state.bin").st_mtim == state_.StartTime);
  // The module's state.txt and a channel's state.txt share a name but not a key.
  EXPECT_TRUE(Attributes("/digital-output/0/state.txt").st_mtim == state_.StartTime);
}

// However many spellings are asked for, the map holds one entry per file:
// one key per file of the tree, no two files sharing one.
TEST_F(AttributesTest, TheFileTimesHoldsAtMostOneEntryPerFile) {
  size_t files = 0;
  for (const char* kind : {"digital-output", "digital-input", "analog-output", "analog-input"}) {
    for (int module : {0, 5}) {
      const std::string base = std::string(kind) + "/" + std::to_string(module);
      std::vector<std::string> names;
      // Every file under the module, found through the listings.
      for (const std::string& name : Entries("/" + base)) {
        // The filter drops the dots and the channel directory, whose files are gathered by the
        // next loop.
        if (name == "state.txt" || name == "state.bin") names.push_back(base + "/" + name);
      }
      for (const std::string& channel : Entries("/" + base + "/channel")) {
        if (channel == "." || channel == "..") continue;
        for (const std::string& name : Entries("/" + base + "/channel/" + channel)) {
          if (name != "." && name != "..")
            names.push_back(base + "/channel/" + channel + "/" + name);
        }
      }
      for (const std::string& name : names) {
        ++files;
        struct stat st {};
        for (const char* zeros : {"", "0", "000", "0000000000"}) {
          std::string spelled = "/" + name;
          // The zeros go right behind the second slash, in front of the module number: with "000",
          // /digital-output/5/state.txt becomes /digital-output/0005/state.txt.
          spelled.insert(spelled.find('/', 1) + 1, zeros);
          ASSERT_EQ(Getattr(state_, spelled.c_str(), &st), 0) << spelled;
        }
      }
    }
  }
  // Files per module: a digital one has 2 of its own and 16 channels with 2 each, 34; an analog
  // output has 2 channels with 4, 8; an analog input has 4 channels with 6, 24. That makes 100,
  // and 200 for the two module numbers.
  EXPECT_EQ(files, 2u * (34 + 34 + 8 + 24));
  // The 800 requests leave 200 entries. Fewer would mean that two files share a key, more that the
  // spelling gets into it.
  EXPECT_EQ(state_.Times.Size(), files);
}

// Covers modules that are not available or out of range, a channel past 15, and a file name that
// exists for digital modules but not for analog ones. A failed request must not leave an entry in
// the time map.
TEST_F(AttributesTest, UnresolvedPathsAnswerNoEntryAndStoreNothing) {
  for (const char* path :
       {"", "/digital-output/1", "/digital-output/1/state.txt", "/digital-output/8", "/nothing",
        "/analog-output/0/state.txt", "/digital-output/0/channel/16/state.txt"}) {
    struct stat st;
    std::memset(&st, 0xAB, sizeof st);
    EXPECT_EQ(Getattr(state_, path, &st), -ENOENT) << path;
  }
  struct stat st {};
  EXPECT_EQ(Getattr(state_, nullptr, &st), -ENOENT);
  EXPECT_EQ(state_.Times.Size(), 0u);
}

using Names = std::vector<std::string>;

// The root's listing: a directory per kind the simulated rack knows, in its
// order.
Names KindDirectories() {
  Names names = {".", ".."};
  for (const sim::KindDescription& kind : sim::kKinds) names.emplace_back(kind.Word);
  return names;
}

// Unavailable module numbers are left out, so 5 follows 0 directly. A trailing slash or a padded
// number does not change the listing.
TEST_F(AttributesTest, ListingsGiveTheEntriesInOrder) {
  const Names channels16 = {".", "..", "0", "1",  "2",  "3",  "4",  "5",  "6",
                            "7", "8",  "9", "10", "11", "12", "13", "14", "15"};
  struct Case {
    const char* path;
    Names names;
  } cases[] = {
      {"/", KindDirectories()},
      {"/digital-output", {".", "..", "0", "5"}},
      {"/analog-input/", {".", "..", "0", "5"}},
      {"/digital-input/5", {".", "..", "state.txt", "state.bin", "channel"}},
      {"/analog-output/0", {".", "..", "channel"}},
      {"/analog-input/05", {".", "..", "channel"}},
      {"/digital-output/0/channel", channels16},
      {"/digital-input/5/channel", channels16},
      {"/analog-output/0/channel", {".", "..", "0", "1"}},
      {"/analog-input/0/channel", {".", "..", "0", "1", "2", "3"}},
      {"/digital-output/0/channel/7", {".", "..", "state.txt", "state.bin"}},
      {"/analog-output/5/channel/1", {".", "..", "volts.txt", "raw.txt", "volts.bin", "raw.bin"}},
      {"/analog-input/5/channel/3",
       {".", "..", "volts.txt", "raw.txt", "amps.txt", "volts.bin", "raw.bin", "amps.bin"}},
  };
  for (const Case& c : cases) {
    int result = 1;
    const Listing listing = List(state_, c.path, &result);
    EXPECT_EQ(result, 0) << c.path;
    EXPECT_EQ(listing.names, c.names) << c.path;
    EXPECT_TRUE(listing.onlyPlainCalls) << c.path;
    // A full buffer does not cut the listing short: there is no paging.
    EXPECT_EQ(List(state_, c.path, &result, 1).names, c.names) << c.path;
  }
}

// A kind without available modules is still a directory: the listing succeeds with the dots alone
// and does not answer -ENOENT.
TEST_F(AttributesTest, EmptyKindDirectoryListsOnlyDots) {
  ModuleTables none;
  RackFilesystem empty(none, timespec{});
  int result = 1;
  EXPECT_EQ(List(empty, "/analog-output", &result).names, (Names{".", ".."}));
  EXPECT_EQ(result, 0);
}

// The dots reach the filler before the error is returned, so a caller has to look at the result
// and not only at the entries.
TEST_F(AttributesTest, ListingAFileGivesTheDotsThenNoEntry) {
  for (const char* path : {"/digital-output/0/state.txt", "/analog-input/0/channel/0/amps.bin"}) {
    int result = 0;
    EXPECT_EQ(List(state_, path, &result).names, (Names{".", ".."})) << path;
    EXPECT_EQ(result, -ENOENT) << path;
  }
}

// Unlike a file, a path that does not resolve fails before the first filler call, so not even the
// dots appear.
TEST_F(AttributesTest, ListingAnUnresolvedPathCallsNoFiller) {
  for (const char* path :
       {"", "/digital-output/3", "/digital-output/3/channel", "/x", "/analog-input/0/channel/4"}) {
    int result = 0;
    EXPECT_TRUE(List(state_, path, &result).names.empty()) << path;
    EXPECT_EQ(result, -ENOENT) << path;
  }
  Listing listing;
  EXPECT_EQ(Readdir(state_, nullptr, &listing, CollectEntry), -ENOENT);
  EXPECT_TRUE(listing.names.empty());
}

// Walks the whole tree through the two handlers, as a recursive listing does.
void Walk(RackFilesystem& state, const std::string& path, std::vector<std::string>& files) {
  int result = 0;
  const Listing listing = List(state, path.c_str(), &result);
  // A failed ASSERT leaves only this call of Walk; the callers carry on, and the missing files
  // show up in the final count.
  ASSERT_EQ(result, 0) << path;
  for (const std::string& name : listing.names) {
    // Following the dots would ask for paths that are no children of this directory.
    if (name == "." || name == "..") continue;
    // The root already ends in a slash, so it is replaced by an empty string: /digital-output and
    // not //digital-output.
    const std::string child = (path == "/" ? "" : path) + "/" + name;
    struct stat st {};
    // Besides telling directories from files, this request makes the filesystem store a time for
    // each file, which the full rack test counts.
    ASSERT_EQ(Getattr(state, child.c_str(), &st), 0) << child;
    if (S_ISDIR(st.st_mode)) {
      Walk(state, child, files);
    } else {
      files.push_back(child);
    }
  }
}

// Every file of a full rack is listed once and keeps a time of its own.
TEST(FullRackTest, EightHundredFilesEachWithItsOwnTime) {
  ModuleTables modules;
  RackFilesystem state(modules, timespec{});
  MakeAvailable(state, {0, 1, 2, 3, 4, 5, 6, 7});
  std::vector<std::string> files;
  Walk(state, "/", files);

  // The 100 files of one module number over all four kinds, times eight numbers.
  EXPECT_EQ(files.size(), 800u);
  // A set drops duplicates, so equal sizes mean that no path was listed twice.
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()).size(), files.size());
  EXPECT_EQ(state.Times.Size(), files.size());
}

}  // namespace
}  // namespace rackfs
