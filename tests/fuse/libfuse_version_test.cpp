#include <gtest/gtest.h>

#include "fuse/fuse_api.h"
#include "fuse/libfuse.h"

namespace rackfs {
namespace {

// Headers of one release over the library of another compile and link, and
// then pass records the library reads differently.
TEST(LibfuseVersionTest, HeadersMatchTheLoadedLibrary) {
  EXPECT_EQ(fuse_version(), FUSE_VERSION) << fuse_pkgversion();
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
