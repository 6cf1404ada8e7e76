// The looks at the digital modules and their sampling, in process: what a
// lease keeps sampled and for how long, what the listeners hear and in which
// order, the pace of a module that holds its bus long, and when a poll may
// be answered from the latest look instead of the bus.
#include "fs/module_sampling.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fs/file_operations.h"
#include "fs/fuse_operations.h"
#include "fs/sampling_schedule.h"
#include "path_handlers.h"
#include "rack_fixture.h"

namespace rackfs {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::RackState;

TEST(SamplingScheduleTest, TheNextSampleKeepsThePeriodOrLeavesTheBusAsLongAsItIsHeld) {
  const Clock::time_point start{};
  const struct {
    std::chrono::microseconds took;  // the look, waiting for the bus included
    std::chrono::microseconds held;  // the module's own time on the bus
    std::chrono::microseconds next;  // from the start of the look
  } cases[] = {
      {100us, 100us, 10ms},     // a quick module keeps the period
      {5ms, 5ms, 10ms},         // half the period still does
      {8ms, 8ms, 16ms},         // longer: the bus is held at most half the time
      {10ms, 10ms, 20ms},       // a look of exactly the period
      {1s, 1s, 2s},             // a module stretching its clock for a second
      {1s, 100us, 1s + 100us},  // a quick one that waited for a slow neighbour
      {20ms, 0us, 20ms},        // ended past its period: no burst to make up
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SamplingSchedule::NextStart(10ms, start, start + c.took, c.held), start + c.next)
        << c.took.count() << " us, held " << c.held.count() << " us";
  }
}

// What a listener heard, with a bounded wait for more.
class Heard {
 public:
  ModuleSampling::Listener Listener() {
    return [this](const ModuleSample& sample) {
      std::lock_guard lock(mutex_);
      samples_.push_back(sample);
      arrived_.notify_all();
    };
  }
  bool WaitFor(size_t count, std::chrono::milliseconds bound = 10s) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, bound, [&] { return samples_.size() >= count; });
  }
  std::vector<ModuleSample> Samples() {
    std::lock_guard lock(mutex_);
    return samples_;
  }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return samples_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<ModuleSample> samples_;
};

class ModuleSamplingTest : public ::testing::Test {
 protected:
  ModuleSamplingTest()
      : rig_(sim::RackBuilder()
                 .DigitalOutput(0)
                 .DigitalInput(0, 0xFFFF)
                 .DigitalInput(1, 0xFFFF)
                 .Build()) {}
  ModuleSampling& sampling() { return rig_.State().Watch.Sampling(); }

  RackState rig_;
};

TEST_F(ModuleSamplingTest, ALeaseSamplesItsModuleInOrderUntilItGoes) {
  // An output too: it is sampled only for someone who asks.
  for (const ModuleKind kind : {ModuleKind::DigitalInput, ModuleKind::DigitalOutput}) {
    SCOPED_TRACE(KindInfo(kind).DirectoryName);
    Heard heard;
    const ModuleSampling::Subscription listening = sampling().Listen(kind, 0, heard.Listener());
    const auto wallBefore = std::chrono::system_clock::now();
    ModuleSampling::Lease lease = sampling().KeepSampled(kind, 0);
    EXPECT_EQ(sampling().SampledModuleCount(), 1u);
    ASSERT_TRUE(heard.WaitFor(5));
    lease.Reset();
    EXPECT_EQ(sampling().SampledModuleCount(), 0u);

    const std::vector<ModuleSample> samples = heard.Samples();
    for (size_t i = 0; i < samples.size(); ++i) {
      EXPECT_TRUE(samples[i].Ok);
      EXPECT_GE(samples[i].Wall, wallBefore);
      if (i > 0) {
        EXPECT_GT(samples[i].Steady, samples[i - 1].Steady) << i;
      }
    }
    // A sample in progress may still end; none starts after it.
    const size_t after = heard.Count();
    std::this_thread::sleep_for(ModuleSampling::kSamplingPeriod * 5);
    EXPECT_LE(heard.Count(), after + 1);
  }
}

TEST_F(ModuleSamplingTest, TheListenersHearTheWordsFailuresAndReads) {
  Heard heard;
  const ModuleSampling::Subscription listening =
      sampling().Listen(ModuleKind::DigitalInput, 1, heard.Listener());
  const ModuleSampling::Lease lease = sampling().KeepSampled(ModuleKind::DigitalInput, 1);
  ASSERT_TRUE(heard.WaitFor(1));

  // Line 2 pulled low: channel 2 on.
  rig_.Rack().SetDigitalInputLevels(1, 0xFFFB);
  auto last = [&] { return heard.Samples().back(); };
  ASSERT_TRUE(heard.WaitFor(heard.Count() + 2));
  EXPECT_TRUE(last().Ok);
  EXPECT_EQ(last().Word, 0x0004);

  rig_.Rack().Unplug(sim::ModuleKind::DigitalInput, 1);
  ASSERT_TRUE(heard.WaitFor(heard.Count() + 2));
  EXPECT_FALSE(last().Ok);
  rig_.Rack().Plug(sim::ModuleKind::DigitalInput, 1);
  ASSERT_TRUE(heard.WaitFor(heard.Count() + 2));
  EXPECT_TRUE(last().Ok);

  // Another module's looks are not heard here; a read of this one is.
  Heard other;
  const ModuleSampling::Subscription otherListening =
      sampling().Listen(ModuleKind::DigitalInput, 0, other.Listener());
  fuse_file_info fi{};
  fi.flags = O_RDONLY;
  ASSERT_EQ(Open(rig_.State(), "/digital-input/0/channel/0/state.txt", &fi), 0);
  rig_.Rack().SetDigitalInputLevels(0, 0xFFFE);
  char buffer[8];
  ASSERT_EQ(
      Read(rig_.State(), "/digital-input/0/channel/0/state.txt", buffer, sizeof buffer, 0, &fi), 2);
  Release(rig_.State(), &fi);
  ASSERT_EQ(other.Count(), 1u);
  EXPECT_EQ(other.Samples()[0].Word, 0x0001);
}

TEST_F(ModuleSamplingTest, TheLatestLookStandsForTheModuleOnlyWhileItIsSampled) {
  const ModuleKind output = ModuleKind::DigitalOutput;
  ModuleSample latest;
  // A look before the sampling began says nothing about the module now.
  sampling().Look(output, 0);
  ModuleSampling::Lease lease = sampling().KeepSampled(output, 0);
  Heard heard;
  const ModuleSampling::Subscription listening = sampling().Listen(output, 0, heard.Listener());
  ASSERT_TRUE(heard.WaitFor(1));
  ASSERT_TRUE(sampling().TryLatest(output, 0, latest));
  EXPECT_TRUE(latest.Ok);

  // A write changes the output: the looks before it no longer count.
  sampling().NoteWritten(output, 0);
  EXPECT_FALSE(sampling().TryLatest(output, 0, latest));
  ASSERT_TRUE(heard.WaitFor(heard.Count() + 1));
  EXPECT_TRUE(sampling().TryLatest(output, 0, latest));

  lease.Reset();
  EXPECT_FALSE(sampling().TryLatest(output, 0, latest));
}

// Under the session, samples take their turns on the modules' queues: a
// module whose every request takes long is sampled with pauses as long, and
// the others keep their pace meanwhile.
TEST_F(ModuleSamplingTest, ASlowModuleBacksOffAndHoldsBackOnlyItself) {
  constexpr auto kSlow = 60ms;
  ServedFilesystem served(rig_.State());
  rig_.Rack().SlowDown(2, 0x20, kSlow);  // digital input 0

  Heard slow;
  Heard quick;
  const ModuleSampling::Subscription slowListening =
      sampling().Listen(ModuleKind::DigitalInput, 0, slow.Listener());
  const ModuleSampling::Subscription quickListening =
      sampling().Listen(ModuleKind::DigitalOutput, 0, quick.Listener());
  const ModuleSampling::Lease slowLease = sampling().KeepSampled(ModuleKind::DigitalInput, 0);
  const ModuleSampling::Lease quickLease = sampling().KeepSampled(ModuleKind::DigitalOutput, 0);
  // The module's own time on the bus shows after a few looks; then it paces.
  constexpr size_t kLearnt = 3;
  ASSERT_TRUE(slow.WaitFor(kLearnt + 4));
  const size_t quickDuringSlow = quick.Count();
  // A read of the module is a look too: the next sample keeps its distance.
  char buffer[32];
  ASSERT_EQ(Read(rig_.State(), "/digital-input/0/state.txt", buffer, sizeof buffer, 0, nullptr),
            17);
  const size_t withRead = slow.Count();
  ASSERT_TRUE(slow.WaitFor(withRead + 1));
  served.Queues.Close();

  const std::vector<ModuleSample> samples = slow.Samples();
  for (size_t i = kLearnt + 1; i < samples.size(); ++i) {
    // A transfer of kSlow, then a pause of as long, then the next transfer.
    // Only the read, a request of its own, may follow a sample at once, and
    // a sample already queued when the read came may follow the read so.
    const bool besideRead = i + 1 == withRead || i == withRead;
    const auto least = besideRead ? kSlow - 5ms : 2 * kSlow - 5ms;
    EXPECT_GE(samples[i].Steady - samples[i - 1].Steady, least) << i;
  }
  // Seven slow samples, four of them paced: dozens of the output's 10 ms
  // periods, not the seven samples it would get in the slow module's turns.
  EXPECT_GT(quickDuringSlow, 20u);
}

}  // namespace
}  // namespace rackfs
