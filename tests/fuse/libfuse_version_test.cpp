#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fuse/libfuse.h"

namespace rackfs {
namespace {

struct VersionCase {
  const char* text;  // null: the library gave no text
  LibfuseVersionNumber expected;
};

class VersionFromTextTest : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionFromTextTest, ParsesOrFallsBackTo300) {
  const VersionCase& c = GetParam();
  EXPECT_EQ(LibFuse::VersionFromText(c.text), c.expected) << (c.text ? c.text : "(null)");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VersionFromTextTest,
    testing::Values(VersionCase{"3.16.2", {3, 16, 2, 0}}, VersionCase{"3.17", {3, 17, 0, 0}},
                    VersionCase{"3.17.1.5", {3, 17, 1, 0}},
                    VersionCase{"3.18.0-rc1", {3, 18, 0, 0}}, VersionCase{"3.x.1", {3, 0, 0, 0}},
                    VersionCase{"3", {3, 0, 0, 0}}, VersionCase{"3.17.x", {3, 17, 0, 0}},
                    VersionCase{"3 . 17 . 1", {3, 17, 1, 0}}, VersionCase{" \t ", {3, 0, 0, 0}},
                    VersionCase{"", {3, 0, 0, 0}}, VersionCase{nullptr, {3, 0, 0, 0}},
                    VersionCase{"4294967296.1", {0, 1, 0, 0}}));

TEST(TryParseVersionTest, FailureLeavesAllZeros) {
  LibfuseVersionNumber version{9, 9, 9, 9};
  EXPECT_FALSE(LibFuse::TryParseVersion(std::string_view("3.x"), version));
  EXPECT_EQ(version, (LibfuseVersionNumber{0, 0, 0, 0}));
  EXPECT_FALSE(LibFuse::TryParseVersion(std::nullopt, version));
}

TEST(TryParseLeadingUIntTest, TakesLeadingDigitsOnly) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"", false, 0},     {"x1", false, 0}, {"17", true, 17}, {"1.5", true, 1},
      {"0-rc1", true, 0}, {"007", true, 7}, {" 1", false, 0}, {"4294967295", true, 4294967295u}};
  for (const Case& c : cases) {
    uint32_t value = 99;
    EXPECT_EQ(LibFuse::TryParseLeadingUInt(c.text, value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(LibfuseVersionTest, LoadedLibraryReportsAtLeast3) {
  EXPECT_GE(LibFuse::GetLibfuseVersion().major, 3u);
}

// Headers of one release over the library of another compile and link, and
// then pass records the library reads differently.
TEST(LibfuseVersionTest, HeadersMatchTheLoadedLibrary) {
  EXPECT_EQ(fuse_version(), FUSE_VERSION);
  const LibfuseVersionNumber loaded = LibFuse::GetLibfuseVersion();
  EXPECT_EQ(loaded.major, static_cast<uint32_t>(FUSE_MAJOR_VERSION)) << fuse_pkgversion();
  EXPECT_EQ(loaded.minor, static_cast<uint32_t>(FUSE_MINOR_VERSION)) << fuse_pkgversion();
}

TEST(LogFilterTest, DropsOnlyTheSpuriousThreadWarning) {
  EXPECT_TRUE(LibFuse::IsSpuriousLogLine(
      "Ignoring invalid max threads value 4294967295 > max (100000).\n"));
  EXPECT_FALSE(LibFuse::IsSpuriousLogLine("fuse: bad mount point `/x': No such file\n"));
  EXPECT_FALSE(
      LibFuse::IsSpuriousLogLine("Ignoring invalid max threads value 200000 > max (100000).\n"));
}

}  // namespace
}  // namespace rackfs
