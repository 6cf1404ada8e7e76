// rackfs-wait's parts that need no mount: the command line, which files it
// accepts, and how it shows a change.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include "change_line.h"
#include "rackfs_file.h"
#include "wait_options.h"

namespace rackfs::wait {
namespace {

// When ok is false only the error text is compared, and the timeout, follow and files of that case
// are fillers.
struct OptionsCase {
  std::vector<std::string> args;
  bool ok;
  std::optional<double> timeout;
  bool follow;
  std::vector<std::string> files;
  std::string error;
};

TEST(WaitOptionsTest, CommandLines) {
  // The cases cover values attached or separate, options after files, and "--", after which "-f"
  // and "-" are plain file names. In "-t -1" the second word is taken as the value, so the
  // complaint is about the timeout and not about an unknown option.
  const OptionsCase cases[] = {
      {{"a"}, true, std::nullopt, false, {"a"}, ""},
      {{"-t", "2.5", "a", "b"}, true, 2.5, false, {"a", "b"}, ""},
      {{"-t0", "-f", "a"}, true, 0.0, true, {"a"}, ""},
      {{"--timeout=10", "--follow", "a"}, true, 10.0, true, {"a"}, ""},
      {{"a", "-f"}, true, std::nullopt, true, {"a"}, ""},
      {{"--", "-f", "-"}, true, std::nullopt, false, {"-f", "-"}, ""},
      {{}, false, std::nullopt, false, {}, "no file to wait for"},
      {{"-f"}, false, std::nullopt, false, {}, "no file to wait for"},
      {{"-t"}, false, std::nullopt, false, {}, "option '-t' needs a number of seconds"},
      {{"-t", "-1", "a"}, false, std::nullopt, false, {}, "invalid timeout '-1'"},
      {{"-t", "1e3", "a"}, false, std::nullopt, false, {}, "invalid timeout '1e3'"},
      {{"-t", "inf", "a"}, false, std::nullopt, false, {}, "invalid timeout 'inf'"},
      {{"-x", "a"}, false, std::nullopt, false, {}, "unknown option '-x'"},
  };
  for (const OptionsCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Fresh options for each case, so nothing set by an earlier command line can carry over.
    WaitOptions options;
    std::string error;
    ASSERT_EQ(TryParseWaitOptions(c.args, options, error), c.ok);
    // Checked for successes too: they must leave the error empty.
    EXPECT_EQ(error, c.error);
    if (!c.ok) continue;
    EXPECT_EQ(options.TimeoutSeconds, c.timeout);
    EXPECT_EQ(options.Follow, c.follow);
    EXPECT_EQ(options.Files, c.files);
  }
}

TEST(WaitOptionsTest, HelpWinsOverEverythingElse) {
  WaitOptions options;
  std::string error;
  // Both the unknown -x and the lack of a file would be errors without --help.
  ASSERT_TRUE(TryParseWaitOptions({"-t", "1", "--help", "-x"}, options, error));
  EXPECT_TRUE(options.Help);
  EXPECT_TRUE(HelpText().starts_with(UsageText()));
}

TEST(WaitOptionsTest, Seconds) {
  // Digits with at most one point, and at least one digit: ".5" and "5." pass, "." does not.
  // Signs, blanks and words are refused. The twenty nines would fit a double, so their refusal is
  // a limit on the size.
  const std::pair<std::string, std::optional<double>> cases[] = {
      {"0", 0.0},
      {"10", 10.0},
      {"0.25", 0.25},
      {".5", 0.5},
      {"5.", 5.0},
      {"", std::nullopt},
      {".", std::nullopt},
      {"1.2.3", std::nullopt},
      {" 1", std::nullopt},
      {"+1", std::nullopt},
      {"nan", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    // No case expects -1, so a parser that reports success without storing a value fails.
    double seconds = -1;
    EXPECT_EQ(TryParseSeconds(text, seconds), expected.has_value()) << text;
    if (expected) {
      EXPECT_EQ(seconds, *expected) << text;
    }
  }
}

constexpr std::string_view kMountInfo =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/root rw\n"
    "90 22 0:51 / /mnt/io rw,nosuid,nodev,relatime shared:40 - fuse.rackfs rackfs rw,user_id=0\n"
    "91 22 0:52 / /mnt/my\\040rack rw,relatime - fuse.rackfs rackfs rw\n"
    "92 22 0:53 / /mnt/sim rw,relatime - fuse.rackfs-sim rackfs-sim rw\n"
    "93 90 0:51 /digital-input /srv/inputs rw - fuse.rackfs rackfs rw\n"
    "garbage line\n";

TEST(RackfsFileTest, MountInfoFields) {
  const std::vector<MountEntry> mounts = ParseMountTable(kMountInfo);
  // Five of the six lines are entries, the garbage line being dropped. The assertion stops the
  // test before the indexing below could run past the end.
  ASSERT_EQ(mounts.size(), 5u);
  EXPECT_EQ(mounts[1].Major, 0u);
  EXPECT_EQ(mounts[1].Minor, 51u);
  EXPECT_EQ(mounts[1].MountPoint, "/mnt/io");
  EXPECT_EQ(mounts[1].Type, "fuse.rackfs");
  // The table writes a space in a path as the octal escape \040, which must be decoded to match
  // real paths.
  EXPECT_EQ(mounts[2].MountPoint, "/mnt/my rack");
  EXPECT_EQ(mounts[4].Root, "/digital-input");
}

TEST(RackfsFileTest, FindsThePathInsideTheMountHoldingTheFile) {
  const std::vector<MountEntry> mounts = ParseMountTable(kMountInfo);
  struct Case {
    dev_t device;
    std::string realPath;
    std::optional<std::string> inside;
  };
  // The mount point is cut off the path and the mount's root put in front:
  // "/srv/inputs/3/state.txt" leaves "/3/state.txt", which becomes "/digital-input/3/state.txt". A
  // mount point matches whole path components only, so "/mnt/io" does not hold "/mnt/iox".
  const Case cases[] = {
      {makedev(0, 51), "/mnt/io/digital-input/0/state.txt", "/digital-input/0/state.txt"},
      {makedev(0, 52), "/mnt/my rack/digital-output/1/state.bin", "/digital-output/1/state.bin"},
      {makedev(0, 51), "/srv/inputs/3/state.txt", "/digital-input/3/state.txt"},
      // Same device, but the path lies under neither of its mount points.
      {makedev(0, 51), "/mnt/iox/digital-input/0/state.txt", std::nullopt},
      // Another file system type, or another device.
      {makedev(0, 53), "/mnt/sim/i2c-2", std::nullopt},
      {makedev(259, 2), "/etc/passwd", std::nullopt},
      {makedev(0, 99), "/mnt/io/digital-input/0/state.txt", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string inside;
    EXPECT_EQ(TryFindRackfsPath(mounts, c.device, c.realPath, inside), c.inside.has_value())
        << c.realPath;
    if (c.inside) {
      EXPECT_EQ(inside, *c.inside);
    }
  }
}

TEST(RackfsFileTest, DigitalStatePaths) {
  // An empty expectation means the path is refused; otherwise the value says whether the file is
  // binary. The cases bracket the ranges: module 7 passes and 8 does not, channel 15 passes and 16
  // does not. Leading zeros, as in "00", are accepted.
  const std::pair<std::string, std::optional<bool>> cases[] = {
      {"/digital-input/0/state.txt", false},
      {"/digital-output/7/state.bin", true},
      {"/digital-input/00/channel/15/state.bin", true},
      {"/digital-output/1/channel/2/state.txt", false},
      {"/digital-input/8/state.txt", std::nullopt},
      {"/digital-input/0/channel/16/state.txt", std::nullopt},
      {"/digital-input/0/channel/state.txt", std::nullopt},
      {"/digital-input/0/other/1/state.txt", std::nullopt},
      {"/digital-input/x/state.txt", std::nullopt},
      {"/analog-input/0/channel/0/volts.txt", std::nullopt},
      {"/analog-output/0/channel/0/raw.bin", std::nullopt},
      {"/digital-input/0/state.csv", std::nullopt},
      {"/digital-input/0", std::nullopt},
  };
  for (const auto& [path, binary] : cases) {
    bool isBinary = false;
    EXPECT_EQ(IsDigitalStatePath(path, isBinary), binary.has_value()) << path;
    if (binary) {
      EXPECT_EQ(isBinary, *binary) << path;
    }
  }
}

TEST(ChangeLineTest, ContentAsShown) {
  EXPECT_EQ(ShowContent("0000000000001000\n", false), "0000000000001000");
  EXPECT_EQ(ShowContent("1\n", false), "1");
  EXPECT_EQ(ShowContent("", false), "");
  // Binary content becomes upper-case hex pairs with a space between bytes.
  EXPECT_EQ(ShowContent(std::string("\x01\x80", 2), true), "01 80");
  EXPECT_EQ(ShowContent(std::string(1, '\0'), true), "00");
  // In a binary file a line feed is data and is shown, whereas text content loses its final one.
  EXPECT_EQ(ShowContent("\n", true), "0A");
  EXPECT_EQ(ChangeLine("in/state.txt", "1"), "in/state.txt: 1");
}

TEST(ChangeLineTest, TimestampIsIso8601WithMicrosecondsAndOffset) {
  std::tm local{};
  // std::tm counts years from 1900 and months from 0, so month 11 is December.
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 20;
  local.tm_hour = 5;
  local.tm_min = 7;
  local.tm_sec = 9;
  // 42 microseconds are padded to six digits, and 3600 seconds east become +01:00.
  EXPECT_EQ(FormatTimestamp(local, 42, 3600), "2026-12-20T05:07:09.000042+01:00");
  // Hours and minutes are taken from the offset's size and the sign put in front: -12600 seconds
  // is -03:30.
  EXPECT_EQ(FormatTimestamp(local, 999999, -(3 * 3600 + 30 * 60)),
            "2026-12-20T05:07:09.999999-03:30");
  EXPECT_EQ(FormatTimestamp(local, 0, 0), "2026-12-20T05:07:09.000000+00:00");
}

}  // namespace
}  // namespace rackfs::wait
