/*
 * Checks the text form of a transcript entry and how the rack records its requests. The first test
 * feeds hand-made entries to FormatTranscriptEntry; the second drives a rack under a manual clock
 * and reads the same requests back twice, once through the sink and once from the kept list.
 * Expected times follow only from the clock's advances, so no test waits.
 */
#include "sim/transcript.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "messages.h"
#include "sim/rack.h"

namespace rackfs::sim {
namespace {

using namespace std::chrono_literals;

// A failed read has no bytes to show, so its length stands after a question mark, while a read of
// zero bytes that succeeded shows empty brackets. Times are cut to microseconds: 35,120,400 ns
// gives 0.035120.
TEST(TranscriptTest, FormatShowsTimeBusMessagesAndResult) {
  const struct {
    TranscriptEntry entry;
    const char* line;
  } cases[] = {
      {{1, 35'120'400ns, 1, {{0x48, false, 3, {0x01, 0xC0, 0x83}}}},
       "0.035120 bus=1 W48[01 C0 83] ok"},
      {{3, 2s + 5us, 2, {{0x20, false, 1, {0x12}}, {0x20, true, 2, {0x01, 0x80}}}},
       "2.000005 bus=3 W20[12] R20[01 80] ok"},
      {{2, 0ns, -EREMOTEIO, {{0x27, false, 1, {0x00}}, {0x27, true, 2, {}}}},
       "0.000000 bus=2 W27[00] R27[?2] errno=121"},
      {{1, 0ns, 1, {{0x05, true, 0, {}}}}, "0.000000 bus=1 R05[] ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTranscriptEntry(c.entry), c.line);
}

TEST(TranscriptTest, RackRecordsEveryRequestWithItsTimeAndStreamsIt) {
  auto clock = std::make_shared<ManualClock>();
  clock->Advance(1h);  // the rack's times start at its creation, not the clock's epoch
  auto rack = RackBuilder().WithClock(clock).DigitalInput(0, 0x00FF).Build();
  std::vector<std::string> streamed;
  rack->SetTranscriptSink(
      [&](const TranscriptEntry& e) { streamed.push_back(FormatTranscriptEntry(e)); });
  testing::Request write;
  write.Write(0x20, {0xFF, 0xFF});
  clock->Advance(3ms);
  ASSERT_EQ(rack->Bus(2).Transfer(write.Messages(), write.Count()), 1);
  testing::Request read;
  read.Read(0x20, 2).Read(0x21, 2);
  clock->Advance(1ms);
  // The second message fails, yet the first one's data must still be recorded.
  ASSERT_EQ(rack->Bus(2).Transfer(read.Messages(), read.Count()), -EREMOTEIO);

  const std::vector<std::string> expected = {"0.003000 bus=2 W20[FF FF] ok",
                                             "0.004000 bus=2 R20[FF 00] R21[?2] errno=121"};
  EXPECT_EQ(streamed, expected);
  std::vector<std::string> kept;
  for (const auto& e : rack->Transcript()) kept.push_back(FormatTranscriptEntry(e));
  EXPECT_EQ(kept, expected);

  rack->ClearTranscript();
  rack->KeepTranscript(false);
  // The third request reaches the sink but not the list.
  ASSERT_EQ(rack->Bus(2).Transfer(write.Messages(), write.Count()), 1);
  EXPECT_TRUE(rack->Transcript().empty());
  EXPECT_EQ(streamed.size(), 3u);
}

}  // namespace
}  // namespace rackfs::sim
