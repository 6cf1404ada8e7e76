/*
 * Turns what is sampled from and written to one digital module into edge counts and event lines. A
 * sample passes the debouncer first, a write skips it; the result is compared with the remembered
 * word, and each differing channel is counted if configured and pushed to the open streams. One
 * mutex guards the word, the failure flag, the last write time and the stream list; the methods
 * ending in Locked expect it held. While no word is remembered, nothing is counted.
 */
#include "fs/module_levels.h"

#include <algorithm>
#include <array>

namespace rackfs {

namespace {

std::array<uint32_t, kMaxStateWidth> DebounceTimes(const InputSettings& settings, ModuleKind kind,
                                                   int32_t module) {
  std::array<uint32_t, kMaxStateWidth> times{};
  for (int32_t channel = 0; channel < kMaxStateWidth; ++channel) {
    times[static_cast<size_t>(channel)] = settings.Of(kind, module, channel).DebounceMilliseconds;
  }
  return times;
}

}  // namespace

LevelMoment LevelMoment::Now() {
  LevelMoment moment;
  moment.Steady = std::chrono::steady_clock::now();
  ::clock_gettime(CLOCK_REALTIME, &moment.Wall);
  return moment;
}

// A null `counts` is allowed: edges then still make lines but are not counted.
ModuleLevels::ModuleLevels(ModuleKind kind, int32_t module, const InputSettings& settings,
                           EdgeCounts* counts)
    : kind_(kind),
      module_(module),
      settings_(settings),
      counts_(counts),
      sampledAlways_(settings.NeedsSampling(kind, module)),
      debouncer_(DebounceTimes(settings, kind, module)) {}

void ModuleLevels::PushLocked(const EventLine& line) {
  for (const auto& stream : streams_) stream->Push(line);
}

void ModuleLevels::ChangedLocked(const LevelMoment& at, uint16_t before, uint16_t after) {
  // Example: before 0b0101 and after 0b0110 give 0b0011, so channel 0 fell and channel 1 rose.
  const auto changed = static_cast<uint16_t>(before ^ after);
  if (changed == 0) return;
  for (int32_t channel = 0; channel < kMaxStateWidth; ++channel) {
    const auto bit = static_cast<uint16_t>(1u << channel);
    if ((changed & bit) == 0) continue;
    const bool level = (after & bit) != 0;
    if (counts_ != nullptr &&
        CountsEdge(settings_.Of(kind_, module_, channel).Counted, !level, level)) {
      counts_->Add(kind_, module_, channel);
    }
    PushLocked(EventLine{at.Wall, EventLine::What::Change, static_cast<uint8_t>(channel), level});
  }
}

void ModuleLevels::OnSample(const LevelMoment& at, std::optional<uint16_t> word) {
  std::lock_guard lock(mutex_);
  // Dropped before the debouncer sees it, failures included; a sample with exactly the write's
  // time still counts.
  if (at.Steady < lastWrite_) return;
  if (!word) {
    // The remembered word survives a failure, so the first good sample afterwards is compared with
    // the levels from before it. Only the first failure of a run makes a line.
    debouncer_.FeedFailure();
    if (!failed_) PushLocked(EventLine{at.Wall, EventLine::What::Failed});
    failed_ = true;
    return;
  }
  if (failed_) PushLocked(EventLine{at.Wall, EventLine::What::Answers});
  failed_ = false;
  const uint16_t levels = debouncer_.Feed(at.Steady, *word);
  // The first word only sets the base: it makes no edge and no line.
  if (word_) ChangedLocked(at, *word_, levels);
  word_ = levels;
}

void ModuleLevels::OnWordWritten(const LevelMoment& at, uint16_t word) {
  std::lock_guard lock(mutex_);
  // Writers take their moment before the lock, so an earlier one may arrive last; the time must
  // not go back.
  lastWrite_ = std::max(lastWrite_, at.Steady);
  if (failed_) PushLocked(EventLine{at.Wall, EventLine::What::Answers});
  failed_ = false;
  if (word_) {
    ChangedLocked(at, *word_, word);
  } else {
    // Before the module's first sample no level was known: each channel
    // gets its line, as written.
    for (uint8_t channel = 0; channel < kMaxStateWidth; ++channel) {
      PushLocked(EventLine{at.Wall, EventLine::What::Change, channel, (word >> channel & 1) != 0});
    }
  }
  word_ = word;
}

void ModuleLevels::OnChannelWritten(const LevelMoment& at, int32_t channel, bool level) {
  std::lock_guard lock(mutex_);
  lastWrite_ = std::max(lastWrite_, at.Steady);
  if (failed_) PushLocked(EventLine{at.Wall, EventLine::What::Answers});
  failed_ = false;
  const auto bit = static_cast<uint16_t>(1u << channel);
  if (!word_) {
    // The other channels are not known yet; this one is what was written.
    PushLocked(EventLine{at.Wall, EventLine::What::Change, static_cast<uint8_t>(channel), level});
    // The word stays empty, so the next good sample sets the base for all channels.
    return;
  }
  // Example: word 0x0003 with channel 1 written low becomes 0x0001.
  const auto after = static_cast<uint16_t>(level ? *word_ | bit : *word_ & ~bit);
  ChangedLocked(at, *word_, after);
  word_ = after;
}

uint16_t ModuleLevels::Reported(uint16_t sampled) const {
  std::lock_guard lock(mutex_);
  return debouncer_.Apply(sampled);
}

std::shared_ptr<EventQueue> ModuleLevels::OpenStream() {
  auto stream = std::make_shared<EventQueue>();
  std::lock_guard lock(mutex_);
  // A module sampled only while someone reads its stream has levels from
  // long ago: the first sample is the stream's start, not a change.
  if (streams_.empty() && !sampledAlways_) {
    word_.reset();
    // Cleared so that a module still failing gives the new stream its own failure line.
    failed_ = false;
  }
  streams_.push_back(stream);
  return stream;
}

void ModuleLevels::CloseStream(const EventQueue& stream) {
  std::shared_ptr<EventQueue> closed;
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(streams_.begin(), streams_.end(),
                                 [&](const auto& each) { return each.get() == &stream; });
    if (it == streams_.end()) return;
    // Keeps the queue alive past the erase, so it can be closed after the lock is released.
    closed = std::move(*it);
    streams_.erase(it);
  }
  closed->Close();
}

bool ModuleLevels::HasStreams() const {
  std::lock_guard lock(mutex_);
  return !streams_.empty();
}

void ModuleLevels::CloseAll() {
  std::vector<std::shared_ptr<EventQueue>> streams;
  {
    std::lock_guard lock(mutex_);
    streams.swap(streams_);
  }
  for (const auto& stream : streams) stream->Close();
}

}  // namespace rackfs
