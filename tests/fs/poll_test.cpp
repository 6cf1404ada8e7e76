// poll on the handlers' side, in process: which files signal a change,
// that the change watch's idea of a file's content is byte for byte what a
// read renders, and what is sampled while files are watched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>
#include <string>

#include "fs/change_watch.h"
#include "fs/digital_content.h"
#include "fs/file_operations.h"
#include "fs/file_poll.h"
#include "path_handlers.h"
#include "rack_fixture.h"

namespace rackfs {
namespace {

using testing::RackState;

constexpr unsigned kReady = POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM;
constexpr unsigned kChanged = POLLPRI | POLLERR;

class OpenedFile {
 public:
  OpenedFile(RackFilesystem& state, const std::string& path) : state_(state), path_(path) {
    fi_.flags = O_RDONLY;
    EXPECT_EQ(Open(state_, path_.c_str(), &fi_), 0) << path;
  }
  ~OpenedFile() { Release(state_, &fi_); }
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  // Reads at offset 0; the bytes, or the negated errno as "error N".
  std::string Read() {
    char buffer[64];
    const int n = rackfs::Read(state_, path_.c_str(), buffer, sizeof buffer, 0, &fi_);
    return n < 0 ? "error " + std::to_string(-n) : std::string(buffer, static_cast<size_t>(n));
  }
  // A poll that does not wait; the events, or ~0u for a refused poll.
  unsigned PollNow() {
    unsigned revents = 0;
    return rackfs::Poll(state_, path_.c_str(), &fi_, PollHandle(), revents) == 0 ? revents : ~0u;
  }
  OpenFile& Record() { return *OpenFileRegistry::FromHandle(fi_.fh); }

 private:
  RackFilesystem& state_;
  std::string path_;
  fuse_file_info fi_{};
};

class PollHandlerTest : public ::testing::Test {
 protected:
  PollHandlerTest()
      : rig_(sim::RackBuilder()
                 .DigitalOutput(0)
                 .DigitalInput(0, 0xFFFF)
                 .AnalogOutput(0)
                 .AnalogInput(0)
                 .Build()) {}
  RackFilesystem& state() { return rig_.State(); }
  ChangeWatch& watch() { return state().Watch; }

  RackState rig_;
};

const char* const kDigitalFiles[] = {
    "/digital-output/0/state.txt",
    "/digital-output/0/state.bin",
    "/digital-output/0/channel/0/state.txt",
    "/digital-output/0/channel/9/state.bin",
    "/digital-input/0/state.txt",
    "/digital-input/0/state.bin",
    "/digital-input/0/channel/0/state.txt",
    "/digital-input/0/channel/15/state.bin",
};

TEST_F(PollHandlerTest, TheWatchedContentIsWhatAReadRenders) {
  for (const uint16_t word : {0x0000, 0x0001, 0x8200, 0xFFFF}) {
    state().Modules.Find<DigitalOutputModule>(ModuleKind::DigitalOutput, 0)->WriteState(word);
    rig_.Rack().SetDigitalInputLevels(0, static_cast<uint16_t>(~word));
    for (const char* path : kDigitalFiles) {
      OpenedFile file(state(), path);
      const std::string read = file.Read();
      TreeNode node;
      ASSERT_TRUE(TryResolvePath(state().Modules, path, node));
      const SeenContent seen = ContentFor(node, watch().Sampling().Look(node.KindOfModule, 0));
      EXPECT_EQ(seen, ContentFromRead(read, static_cast<int32_t>(read.size())))
          << path << " word " << word;
      EXPECT_EQ(file.PollNow(), kReady) << path;
    }
  }
}

TEST_F(PollHandlerTest, ChangeSignalledUntilReadAgainAFailureBeingAContentOfItsOwn) {
  OpenedFile channel(state(), "/digital-input/0/channel/2/state.txt");
  OpenedFile unread(state(), "/digital-input/0/state.bin");
  OpenedFile zeros(state(), "/digital-input/0/channel/9/state.bin");
  EXPECT_EQ(channel.Read(), "0\n");
  EXPECT_EQ(zeros.Read(), std::string(1, '\0'));
  EXPECT_EQ(unread.PollNow(), kReady);  // its first poll: what it finds is seen

  rig_.Rack().SetDigitalInputLevels(0, 0xFFFB);
  EXPECT_EQ(channel.PollNow(), kReady | kChanged);
  EXPECT_EQ(unread.PollNow(), kReady | kChanged);
  EXPECT_EQ(channel.Read(), "1\n");
  EXPECT_EQ(channel.PollNow(), kReady);

  rig_.Rack().Unplug(sim::ModuleKind::DigitalInput, 0);
  testing::StderrCapture capture;
  // The poll prints nothing; the read reports the failure. A failure differs
  // from a reading whose bytes are all zero.
  EXPECT_EQ(channel.PollNow(), kReady | kChanged);
  EXPECT_EQ(zeros.PollNow(), kReady | kChanged);
  EXPECT_EQ(capture.Text(), "");
  EXPECT_EQ(channel.Read(), "error " + std::to_string(EIO));
  EXPECT_TRUE(capture.Text().starts_with("I2C read failed for digital-input 0: "))
      << capture.Text();
  EXPECT_EQ(channel.PollNow(), kReady);
  rig_.Rack().Plug(sim::ModuleKind::DigitalInput, 0);
  EXPECT_EQ(channel.PollNow(), kReady | kChanged);
}

TEST_F(PollHandlerTest, AnalogFilesAndUnknownNodes) {
  for (const char* path :
       {"/analog-input/0/channel/0/volts.txt", "/analog-output/0/channel/1/raw.bin"}) {
    OpenedFile file(state(), path);
    EXPECT_EQ(file.PollNow(), kReady) << path;
  }
  rig_.TakeWire();
  unsigned revents = 0;
  EXPECT_EQ(Poll(state(), "/digital-input/0/channel", nullptr, PollHandle(), revents), -EISDIR);
  EXPECT_EQ(Poll(state(), "/digital-input/1/state.txt", nullptr, PollHandle(), revents), -ENOENT);
  // No open file to keep a seen content with: ready, never a change.
  EXPECT_EQ(Poll(state(), "/digital-input/0/state.txt", nullptr, PollHandle(), revents), 0);
  EXPECT_EQ(revents, kReady);
  EXPECT_TRUE(rig_.TakeWire().empty());
}

TEST_F(PollHandlerTest, InputsAreSampledWhileAFileOfThemIsWatched) {
  EXPECT_FALSE(watch().SampleInputs());
  OpenedFile input(state(), "/digital-input/0/state.txt");
  OpenedFile output(state(), "/digital-output/0/state.txt");
  TreeNode inputNode;
  TreeNode outputNode;
  ASSERT_TRUE(TryResolvePath(state().Modules, "/digital-input/0/state.txt", inputNode));
  ASSERT_TRUE(TryResolvePath(state().Modules, "/digital-output/0/state.txt", outputNode));

  watch().Watch(output.Record(), outputNode);
  EXPECT_EQ(watch().SampledModuleCount(), 0u);  // outputs change only through writes
  watch().Watch(input.Record(), inputNode);
  watch().Watch(input.Record(), inputNode);
  EXPECT_EQ(watch().SampledModuleCount(), 1u);
  EXPECT_TRUE(watch().SampleInputs());
  watch().Forget(OpenFileRegistry::HandleOf(input.Record()));
  EXPECT_EQ(watch().SampledModuleCount(), 0u);
  EXPECT_FALSE(watch().SampleInputs());
}

// The release of a watched file takes it out of the watch before its record
// goes; the sampler never reaches a freed record.
TEST_F(PollHandlerTest, ReleasingAWatchedFileEndsItsSampling) {
  TreeNode node;
  ASSERT_TRUE(TryResolvePath(state().Modules, "/digital-input/0/channel/3/state.bin", node));
  {
    OpenedFile watched(state(), "/digital-input/0/channel/3/state.bin");
    OpenedFile unwatched(state(), "/digital-input/0/state.txt");
    watch().Watch(watched.Record(), node);
    EXPECT_EQ(watch().SampledModuleCount(), 1u);
  }
  EXPECT_EQ(state().OpenFiles.Size(), 0u);
  EXPECT_EQ(watch().SampledModuleCount(), 0u);
  EXPECT_FALSE(watch().SampleInputs());
}

}  // namespace
}  // namespace rackfs
