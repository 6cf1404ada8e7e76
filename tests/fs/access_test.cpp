/*
 * Calls the open, create, truncate and set-times handlers directly on the state of a simulated
 * rack, and checks which paths and flags they accept and which error they give otherwise. Tables
 * of cases run through each handler, and Open and Create share one checker that also releases what
 * was opened. Side effects are looked for afterwards: file times are read back through Getattr,
 * and the rack's wire record must be empty where a call is to be ignored. The fixture builds the
 * rack and its state anew for each test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fs/attribute_handlers.h"
#include "fs/file_operations.h"
#include "fuse/timespec.h"
#include "path_handlers.h"
#include "rack_fixture.h"
#include "timespec_compare.h"

namespace rackfs {
namespace {

using testing::RackState;
using Wire = std::vector<std::string>;

// Reported by a file whose time nobody has set, so a time equal to this one shows that a call left
// the file's time alone.
constexpr timespec kStart{1000, 0};

constexpr const char* kDigitalOutput = "/digital-output/0/channel/0/state.txt";
constexpr const char* kAnalogOutput = "/analog-output/0/channel/1/volts.bin";
constexpr const char* kDigitalInput = "/digital-input/0/state.bin";
constexpr const char* kAnalogInput = "/analog-input/0/channel/0/amps.txt";

class AccessTest : public ::testing::Test {
 protected:
  // Only module 0 of each kind exists, so paths naming module 1 or 7 in the cases must give
  // ENOENT.
  AccessTest()
      : rig_(sim::RackBuilder()
                 .DigitalOutput(0)
                 .DigitalInput(0)
                 .AnalogOutput(0)
                 .AnalogInput(0)
                 .Build()) {
    state().StartTime = kStart;
  }

  RackFilesystem& state() { return rig_.State(); }

  // A failing Getattr is reported but does not stop the test; the record starts zeroed so that the
  // returned time is not stack garbage.
  timespec FileTime(const char* path) {
    struct stat st {};
    EXPECT_EQ(Getattr(state(), path, &st), 0) << path;
    return st.st_mtim;
  }

  RackState rig_;
};

// A file-info record full of a pattern, to see that a handler changes only
// what it should.
fuse_file_info PatternedInfo(int flags) {
  // Filling the raw bytes also covers bit-fields and padding, which the later memcmp compares.
  // direct_io is then cleared so that a handler setting it to 1 makes a visible change.
  fuse_file_info fi;
  std::memset(&fi, 0x5A, sizeof fi);
  fi.flags = flags;
  fi.direct_io = 0;
  return fi;
}

struct AccessCase {
  const char* path;
  int flags;
  int result;
};

void ExpectOpenLike(int (*handler)(RackFilesystem&, const char*, fuse_file_info*),
                    RackFilesystem& state, const AccessCase& c) {
  fuse_file_info fi = PatternedInfo(c.flags);
  fuse_file_info expected = fi;
  EXPECT_EQ(handler(state, c.path, &fi), c.result) << c.path << " flags " << c.flags;
  // Accepted: direct I/O, so that every read reaches the handler, and a
  // record of the open file as its handle; nothing else in the record
  // changes.
  if (c.result == 0) {
    // The handle's value can't be predicted, so it is copied from the result; on refusal the
    // expected record stays as it was, and any write by the handler shows up.
    expected.direct_io = 1;
    expected.fh = fi.fh;
    EXPECT_EQ(state.OpenFiles.Size(), 1u) << c.path << " flags " << c.flags;
  }
  EXPECT_EQ(std::memcmp(&fi, &expected, sizeof fi), 0) << c.path << " flags " << c.flags;
  // Without this release the record would stay in OpenFiles and the next accepted case would count
  // two instead of one.
  if (c.result == 0) Release(state, &fi);
  EXPECT_EQ(state.OpenFiles.Size(), 0u) << c.path << " flags " << c.flags;
}

TEST_F(AccessTest, OpenAllowsInputsReadOnlyAndRefusesAccessModeThree) {
  // Access modes 0, 1 and 2 are read, write and both; 3 is none of these and is refused even on
  // outputs, with or without O_TRUNC. Channels run from 0 to 15, so 16 is the first that does not
  // exist.
  const AccessCase cases[] = {
      {kDigitalInput, O_RDONLY, 0},
      {kAnalogInput, O_RDONLY, 0},
      {kDigitalInput, O_WRONLY, -EACCES},
      {kDigitalInput, O_RDWR, -EACCES},
      {kAnalogInput, O_WRONLY | O_TRUNC, -EACCES},
      {kAnalogInput, 3, -EACCES},
      {kDigitalOutput, O_RDONLY, 0},
      {kDigitalOutput, O_WRONLY | O_TRUNC | O_APPEND, 0},
      {kDigitalOutput, O_RDWR | O_CREAT | O_EXCL, 0},
      {kDigitalOutput, 3, -EACCES},
      {kAnalogOutput, O_RDWR, 0},
      {kAnalogOutput, 3 | O_TRUNC, -EACCES},
      {"/", O_RDONLY, -EISDIR},
      {"/digital-output/0/channel", O_RDONLY, -EISDIR},
      {"/digital-output/1/state.txt", O_RDONLY, -ENOENT},
      {"/digital-output/0/channel/16/state.txt", O_RDONLY, -ENOENT},
      {"", O_RDONLY, -ENOENT},
  };
  for (const AccessCase& c : cases) ExpectOpenLike(Open, state(), c);
  EXPECT_EQ(Open(state(), kDigitalInput, nullptr), 0);
  EXPECT_EQ(Open(state(), "/digital-output/0", nullptr), -EISDIR);
}

TEST_F(AccessTest, CreateNeverCreatesAndRefusesInputs) {
  // Inputs are refused here even with O_RDONLY, which Open accepts for the same paths. An existing
  // output is accepted, and an unknown name gives ENOENT instead of a new file.
  const AccessCase cases[] = {
      {kDigitalInput, O_RDONLY | O_CREAT, -EACCES},
      {kAnalogInput, O_RDONLY | O_CREAT, -EACCES},
      {kDigitalOutput, O_WRONLY | O_CREAT | O_TRUNC, 0},
      {kAnalogOutput, O_RDWR | O_CREAT, 0},
      {kAnalogOutput, O_RDONLY | O_CREAT, 0},
      {kDigitalOutput, 3 | O_CREAT, -EACCES},
      {"/digital-output/0/channel/0/new.txt", O_WRONLY | O_CREAT, -ENOENT},
      {"/digital-output/0/channel/new", O_WRONLY | O_CREAT, -ENOENT},
      {"/analog-output/0/channel", O_WRONLY | O_CREAT, -EISDIR},
  };
  for (const AccessCase& c : cases) ExpectOpenLike(Create, state(), c);
  EXPECT_EQ(Create(state(), kDigitalOutput, nullptr), 0);
  EXPECT_EQ(Create(state(), kDigitalInput, nullptr), -EACCES);
  // The accepted creates, O_TRUNC included, sent nothing to the modules and did not touch the
  // file's time.
  EXPECT_EQ(rig_.TakeWire(), Wire{});
  EXPECT_TRUE(FileTime(kDigitalOutput) == kStart);
}

TEST_F(AccessTest, TruncateIsAcceptedAndIgnoredForOutputs) {
  const struct {
    const char* path;
    int result;
  } cases[] = {
      {kDigitalOutput, 0},
      {kAnalogOutput, 0},
      {"/digital-output/0/state.txt", 0},
      {kDigitalInput, -EACCES},
      {kAnalogInput, -EACCES},
      {"/digital-output/0/channel/0", -EISDIR},
      {"/", -EISDIR},
      {"/analog-output/1/channel/0/raw.txt", -ENOENT},
  };
  for (const auto& c : cases) EXPECT_EQ(Truncate(state(), c.path), c.result) << c.path;
  EXPECT_EQ(rig_.TakeWire(), Wire{});
  EXPECT_TRUE(FileTime(kDigitalOutput) == kStart);
  EXPECT_TRUE(FileTime(kAnalogOutput) == kStart);
}

TEST_F(AccessTest, UtimensRecordsTheModificationTime) {
  // The two entries differ so that mixing them up would show: the first is the access time, the
  // second the modification time.
  const timespec given[2] = {{1, 1}, {1500000000, 700}};
  EXPECT_EQ(Utimens(state(), kDigitalOutput, given), 0);
  const timespec reported = FileTime(kDigitalOutput);
  EXPECT_EQ(reported.tv_sec, 1500000000);
  EXPECT_EQ(reported.tv_nsec, 700);
  struct stat st {};
  ASSERT_EQ(Getattr(state(), kDigitalOutput, &st), 0);
  // A file has one time for all three fields, so the given access time of 1 s and 1 ns is not
  // kept.
  EXPECT_TRUE(st.st_atim == reported && st.st_ctim == reported);
  // Other files keep their own time.
  EXPECT_TRUE(FileTime(kAnalogOutput) == kStart);
}

TEST_F(AccessTest, UtimensMarkersAreActionsNotTimes) {
  // Stores a time other than kStart first, so that the loop below can tell keeping the earlier
  // time from falling back to the start time.
  const timespec set[2] = {{0, UTIME_OMIT}, {1500000000, 0}};
  ASSERT_EQ(Utimens(state(), kAnalogOutput, set), 0);

  // The modification time left alone: the earlier time stays.
  for (long atime : {long{UTIME_NOW}, long{UTIME_OMIT}, 0L}) {
    // The marker sits in the nanoseconds field; the 0 seconds beside it must not be taken as a
    // time, whatever the access entry holds.
    const timespec omit[2] = {{0, atime}, {0, UTIME_OMIT}};
    EXPECT_EQ(Utimens(state(), kAnalogOutput, omit), 0);
    EXPECT_TRUE(FileTime(kAnalogOutput) == (timespec{1500000000, 0})) << atime;
  }
  // With no earlier time recorded for this file, leaving it alone means it still reports the start
  // time.
  const timespec omitNew[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  EXPECT_EQ(Utimens(state(), kDigitalOutput, omitNew), 0);
  EXPECT_TRUE(FileTime(kDigitalOutput) == kStart);

  // "Now" is the current time, as touch expects.
  const timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  const timespec before = Timespec::FromUtcNow();
  EXPECT_EQ(Utimens(state(), kAnalogOutput, now), 0);
  const timespec after = Timespec::FromUtcNow();
  const timespec reported = FileTime(kAnalogOutput);
  EXPECT_TRUE(before <= reported && reported <= after);
  // Valid nanoseconds stay below one billion, while the markers lie above that, so a marker stored
  // as it came would fail here.
  EXPECT_LT(reported.tv_nsec, 1'000'000'000);
}

TEST_F(AccessTest, UtimensRefusals) {
  const timespec times[2] = {{5, 0}, {5, 0}};
  const struct {
    const char* path;
    int result;
  } cases[] = {
      {kDigitalInput, -EACCES},
      {kAnalogInput, -EACCES},
      {"/analog-input/0/channel/0", -EISDIR},
      {"/digital-output/7/state.txt", -ENOENT},
      {"", -ENOENT},
  };
  for (const auto& c : cases) EXPECT_EQ(Utimens(state(), c.path, times), c.result) << c.path;
  EXPECT_EQ(Utimens(state(), kDigitalInput, nullptr), -EACCES);
  EXPECT_EQ(Utimens(state(), kDigitalOutput, nullptr), 0);
  // Neither the refused calls nor the accepted one with null times added an entry.
  EXPECT_EQ(state().Times.Size(), 0u);
}

}  // namespace
}  // namespace rackfs
