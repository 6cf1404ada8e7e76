// The events files' streams: the bound with its lost line, reads in pieces,
// parked reads, the debounced levels and the counts they make.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "channels/channel_table.h"
#include "fs/debouncer.h"
#include "fs/event_queue.h"
#include "fs/module_levels.h"
#include "text_files.h"

namespace rackfs {
namespace {

using std::chrono::milliseconds;
using testing_support::Lines;

// The expected texts end in +00:00, so the zone is fixed before the first test runs, whatever the
// machine is set to. tzset() makes the C library take up the new TZ value.
class UtcZone : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};
// The initializer matters, not the pointer: it registers the environment during static
// initialization, before any test runs. GoogleTest owns the object and deletes it.
const auto* const kUtc = ::testing::AddGlobalTestEnvironment(new UtcZone);

// The microseconds go into tv_nsec, so they must stay below 1000000. At(0, 42) holds 42000 ns and
// prints as .000042.
timespec At(time_t seconds, long micros = 0) {
  return timespec{seconds, micros * 1000};
}

EventLine Change(time_t seconds, uint8_t channel, bool level) {
  return EventLine{At(seconds), EventLine::What::Change, channel, level};
}

TEST(EventLineTest, LinesAreTimeChannelLevel) {
  EXPECT_EQ(FormatEventLine(EventLine{At(0, 42), EventLine::What::Change, 15, true}),
            "1970-01-01T00:00:00.000042+00:00 15 1\n");
  EXPECT_EQ(FormatEventLine(EventLine{At(60), EventLine::What::Change, 0, false}),
            "1970-01-01T00:01:00.000000+00:00 0 0\n");
  EXPECT_EQ(FormatEventLine(EventLine{At(1), EventLine::What::Failed}),
            "1970-01-01T00:00:01.000000+00:00 failed\n");
  EXPECT_EQ(FormatEventLine(EventLine{At(1), EventLine::What::Answers}),
            "1970-01-01T00:00:01.000000+00:00 answers\n");
  EXPECT_EQ(FormatLostLine(At(2), 7), "1970-01-01T00:00:02.000000+00:00 lost 7\n");
}

TEST(EventQueueTest, AReaderThatFallsBehindLosesTheOldestWithOneLostLine) {
  struct Case {
    size_t Pushed;
    size_t Lost;  // the number the lost line carries, 0 for none
  };
  // The lost line takes one of the kCapacity places itself. One push too many therefore costs two
  // lines: of kCapacity + 1 pushed, kCapacity - 1 stay beside the lost line.
  const Case cases[] = {
      {EventQueue::kCapacity, 0},
      {EventQueue::kCapacity + 1, 2},
      {EventQueue::kCapacity + 2, 3},
      {3 * EventQueue::kCapacity, 2 * EventQueue::kCapacity + 1},
  };
  for (const Case& c : cases) {
    EventQueue queue;
    for (size_t i = 0; i < c.Pushed; ++i) queue.Push(Change(static_cast<time_t>(i), 3, i % 2));
    EXPECT_EQ(queue.Size(), EventQueue::kCapacity) << c.Pushed;
    const std::vector<std::string> lines = Lines(queue.Take(1 << 24));
    ASSERT_EQ(lines.size(), EventQueue::kCapacity) << c.Pushed;
    // Every line is accounted for: the lost ones and those still there.
    size_t next = c.Pushed - (c.Lost == 0 ? EventQueue::kCapacity : EventQueue::kCapacity - 1);
    EXPECT_EQ(next, c.Lost);
    if (c.Lost != 0) {
      // Its time is that of the newest line lost.
      EXPECT_EQ(
          lines[0],
          FormatLostLine(At(static_cast<time_t>(c.Lost - 1)), c.Lost).substr(0, lines[0].size()));
    }
    EXPECT_EQ(lines.back() + "\n",
              FormatEventLine(Change(static_cast<time_t>(c.Pushed - 1), 3, (c.Pushed - 1) % 2)));
    EXPECT_EQ(queue.Size(), 0u);
    // After the gap the stream goes on as before.
    queue.Push(Change(9, 1, true));
    // No second lost line comes before this one: the count of lost lines was told once and ended
    // with the read above.
    EXPECT_EQ(queue.Take(4096), FormatEventLine(Change(9, 1, true)));
  }
}

// Each of these lines is 37 bytes long, so a limit of 7 ends pieces inside lines, and the queue
// has to remember how far into a line the last read came.
TEST(EventQueueTest, SmallReadsTakeTheStreamInPiecesWithNothingLostOrRepeated) {
  EventQueue queue;
  std::string expected;
  for (uint8_t channel = 0; channel < 5; ++channel) {
    queue.Push(Change(channel, channel, true));
    expected += FormatEventLine(Change(channel, channel, true));
  }
  std::string read;
  // An empty piece ends the loop: an open queue returns one when nothing is left.
  for (std::string piece; !(piece = queue.Take(7)).empty();) {
    EXPECT_LE(piece.size(), 7u);
    read += piece;
  }
  EXPECT_EQ(read, expected);
  EXPECT_FALSE(queue.HasLines());
}

TEST(EventQueueTest, AParkedReadIsAnsweredByTheNextLineOrTheEnd) {
  EventQueue queue;
  std::vector<std::string> answers;
  const auto answer = [&](std::string_view bytes) { answers.emplace_back(bytes); };
  // No value means the read was parked under the id 1, and the callback gets its bytes later.
  EXPECT_FALSE(queue.TakeOrPark(4096, 1, answer).has_value());
  EXPECT_TRUE(answers.empty());
  int woken = 0;
  queue.SetWaiter([&] { ++woken; });
  queue.Push(Change(5, 2, false));
  // Push runs the callback before it returns, so the test needs no thread or wait.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], FormatEventLine(Change(5, 2, false)));
  EXPECT_EQ(woken, 1);
  EXPECT_FALSE(queue.HasLines()) << "the parked read took the line";

  // A cancelled read is not answered; a read parked at the end is.
  EXPECT_FALSE(queue.TakeOrPark(4096, 2, answer).has_value());
  EXPECT_TRUE(queue.Cancel(2));
  // The first Cancel removed the parked read, so its id is no longer known.
  EXPECT_FALSE(queue.Cancel(2));
  EXPECT_FALSE(queue.TakeOrPark(4096, 3, answer).has_value());
  queue.Close();
  // Two answers in all: the empty one went to read 3, and the cancelled read 2 got none.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1], "");
  // Closed, a read gives the end at once and lines no longer come.
  queue.Push(Change(6, 2, true));
  // An optional holding an empty string is the end of the stream; an optional without a value
  // would mean the read was parked.
  EXPECT_EQ(queue.TakeOrPark(4096, 4, answer), std::optional<std::string>(""));
}

struct DebounceStep {
  int Milliseconds;  // since the first sample
  uint16_t Sampled;
  uint16_t Debounced;
};

TEST(DebouncerTest, ANewLevelCountsOnceItHeldForTheTime) {
  // Hold times in milliseconds, indexed by channel; 0 lets a level through at once.
  std::array<uint32_t, 16> times{};
  times[0] = 20;  // channel 1 is not debounced
  Debouncer debouncer(times);
  const DebounceStep steps[] = {
      {0, 0x0000, 0x0000},  {10, 0x0001, 0x0000},  {20, 0x0000, 0x0000},  // a bounce
      {30, 0x0001, 0x0000}, {40, 0x0001, 0x0000},  {49, 0x0003, 0x0002},  // 19 ms held
      {50, 0x0001, 0x0001},                                               // 20 ms held
      {60, 0x0000, 0x0001}, {70, 0x0001, 0x0001},  {80, 0x0000, 0x0001},
      {90, 0x0000, 0x0001}, {100, 0x0000, 0x0000},
  };
  // All times are offsets from one start, so the test never sleeps and its result does not depend
  // on the machine's speed.
  const auto start = Debouncer::Clock::now();
  for (const DebounceStep& step : steps) {
    EXPECT_EQ(debouncer.Feed(start + milliseconds(step.Milliseconds), step.Sampled), step.Debounced)
        << "at " << step.Milliseconds << " ms";
  }
  // Channel 0 comes from the debounced level, still 0, and channel 1 straight from the word passed
  // in.
  EXPECT_EQ(debouncer.Apply(0x0003), 0x0002);
}

TEST(DebouncerTest, AFailedSampleStartsTheHoldAgain) {
  std::array<uint32_t, 16> times{};
  times[4] = 20;
  Debouncer debouncer(times);
  const auto start = Debouncer::Clock::now();
  debouncer.Feed(start, 0);
  debouncer.Feed(start + milliseconds(10), 0x10);
  debouncer.FeedFailure();
  // Counted from the sample at 10 ms the level would have held for 20 ms here. The failure dropped
  // that start, so the hold begins anew at 30 ms and is complete at 50 ms.
  EXPECT_EQ(debouncer.Feed(start + milliseconds(30), 0x10), 0);
  EXPECT_EQ(debouncer.Feed(start + milliseconds(50), 0x10), 0x10);
}

InputSettings Settings(const std::string& table) {
  ChannelTable parsed;
  std::string error;
  EXPECT_TRUE(TryParseChannelTable("t", table, parsed, error)) << error;
  return InputSettingsFromTable(parsed);
}

// The steady time measures the debounce, the wall time goes into the lines. Both come from the
// same offset: 40 ms prints as .040000.
LevelMoment Moment(Debouncer::Clock::time_point start, int ms) {
  return LevelMoment{start + milliseconds(ms), At(ms / 1000, (ms % 1000) * 1000)};
}

TEST(ModuleLevelsTest, SamplesMakeLinesAndCountsFromTheDebouncedLevels) {
  const InputSettings settings = Settings(
      "a digital-input/2/channel/0 debounce=20 count=rising\n"
      "b digital-input/2/channel/9 count=both\n");
  EdgeCounts counts(settings);
  ModuleLevels levels(ModuleKind::DigitalInput, 2, settings, &counts);
  EXPECT_TRUE(levels.SampledAlways());
  const auto stream = levels.OpenStream();
  const auto start = Debouncer::Clock::now();
  const std::pair<int, std::optional<uint16_t>> samples[] = {
      {0, 0x0000},  {10, 0x0001},       {20, 0x0000},       {30, 0x0001}, {40, 0x0201},
      {50, 0x0201}, {60, std::nullopt}, {70, std::nullopt}, {80, 0x0001},
  };
  // Channel 0 bounces at 10 ms, rises at 30 and counts at 50, after its 20 ms. Channel 9 has no
  // debounce, so its line carries the time of the sample that changed it. Two failures in a row
  // make one failed line.
  for (const auto& [ms, word] : samples) levels.OnSample(Moment(start, ms), word);
  EXPECT_EQ(stream->Take(1 << 20),
            "1970-01-01T00:00:00.040000+00:00 9 1\n"
            "1970-01-01T00:00:00.050000+00:00 0 1\n"
            "1970-01-01T00:00:00.060000+00:00 failed\n"
            "1970-01-01T00:00:00.080000+00:00 answers\n"
            "1970-01-01T00:00:00.080000+00:00 9 0\n");
  EXPECT_EQ(counts.Value(ModuleKind::DigitalInput, 2, 0), 1u);
  // Channel 9 counts both edges: up at 40 ms and down at 80 ms, the fall being found only once the
  // module answers again.
  EXPECT_EQ(counts.Value(ModuleKind::DigitalInput, 2, 9), 2u);
  EXPECT_EQ(levels.Reported(0x0000), 0x0001) << "channel 0 is debounced";
}

TEST(ModuleLevelsTest, WritesMakeTheirLinesAtOnceAndOutdateEarlierSamples) {
  const InputSettings none;
  ModuleLevels levels(ModuleKind::DigitalOutput, 0, none, nullptr);
  EXPECT_FALSE(levels.SampledAlways());
  const auto first = levels.OpenStream();
  const auto start = Debouncer::Clock::now();
  levels.OnSample(Moment(start, 0), 0x0000);
  levels.OnChannelWritten(Moment(start, 5), 3, true);
  levels.OnChannelWritten(Moment(start, 6), 3, false);
  // A sample taken before the last write may have seen either: skipped.
  levels.OnSample(Moment(start, 4), 0x0008);
  const auto second = levels.OpenStream();
  levels.OnWordWritten(Moment(start, 7), 0x8001);
  levels.OnSample(Moment(start, 10), 0x8001);
  const std::string both =
      "1970-01-01T00:00:00.007000+00:00 0 1\n"
      "1970-01-01T00:00:00.007000+00:00 15 1\n";
  // The late sample's 0x0008 would have shown channel 3 as on again. The sample at 10 ms equals
  // the word written, so it adds nothing.
  EXPECT_EQ(first->Take(1 << 20),
            "1970-01-01T00:00:00.005000+00:00 3 1\n"
            "1970-01-01T00:00:00.006000+00:00 3 0\n" +
                both);
  EXPECT_EQ(second->Take(1 << 20), both) << "each stream starts at its open";
  levels.CloseStream(*first);
  EXPECT_TRUE(levels.HasStreams());
  levels.CloseAll();
  EXPECT_FALSE(levels.HasStreams());
}

}  // namespace
}  // namespace rackfs
