/*
 * Keeps the broker's picture of a mounted rack in step with its files, and writes commands from
 * the broker back to them. One thread polls the digital state files for changes; another reads
 * analog channels and outputs at an interval and checks that the mount is alive. Both go through
 * Refresh, which publishes what changed. Requests from outside set flags under mutex_ and wake the
 * threads. An error that shows the tree is gone marks the session lost, which ends both threads.
 * Code that holds a module's Lock may take mutex_, so the reverse order must not occur.
 */
#include "tree_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "common/console.h"
#include "printable.h"

namespace rackfs::mqtt {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxPayload = 64;
// The mount is checked this often, whatever the analog interval.
constexpr auto kLivenessPeriod = std::chrono::seconds(1);
// A file that keeps waking while its module fails is left out of the poll
// for this long (the periodic reads bring the module back).
constexpr auto kFailedWakePause = std::chrono::seconds(1);
// Volts are read with four decimals; a difference of exactly the deadband
// must not count as more than it.
constexpr double kVoltsTolerance = 1e-6;

// The daemon is gone (ENOTCONN) or its mount is (ENOENT and the like):
// nothing of this session's files will work again.
bool TreeGone(int error) {
  // Other errors, such as EIO, concern a single module, which goes offline while the session
  // carries on.
  return error == ENOTCONN || error == ENOENT || error == ENODEV || error == ESTALE;
}

UniqueFd OpenOrThrow(const std::string& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (!fd.Valid()) throw std::system_error(errno, std::generic_category(), path);
  return fd;
}

std::string WithoutLineFeed(const char* data, ssize_t length) {
  std::string text(data, static_cast<size_t>(length));
  while (!text.empty() && (text.back() == '\n')) text.pop_back();
  return text;
}

}  // namespace

// One module's open files, topics and last published values. The per-channel vectors are indexed
// by channel number; ChannelFiles stays empty for a digital input, which is read as a whole
// through Watch. Lock guards the fields below it, and the ones above do not change once OpenFiles
// has returned.
struct TreeSession::Module {
  const TreeModule* Node = nullptr;
  UniqueFd Watch;                      // digital: the module's state.txt, read-only
  UniqueFd ModuleWrite;                // a named digital output: its state.txt
  std::vector<UniqueFd> ChannelFiles;  // digital outputs' state.txt, analog volts.txt
  std::vector<std::vector<std::string>> ChannelTopics;
  std::vector<std::string> ModuleTopics;  // by-name names of a digital module
  std::string StatusTopic;

  std::mutex Lock;  // a read and what it publishes, as one
  bool Online = true;
  std::vector<std::string> Last;  // per channel, the payload last published
  std::vector<double> LastVolts;
  std::string LastText;
};

TreeSession::TreeSession(const SessionSettings& settings, TreeLayout layout, Publisher& publisher)
    : settings_(settings), layout_(std::move(layout)), publisher_(publisher) {
  wake_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_.Valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
  // Done before the threads start: from then on modules_ and targets_ are only read, so they need
  // no lock.
  OpenFiles();
  watcher_ = std::thread([this] { WatchDigital(); });
  periodic_ = std::thread([this] { RunPeriodic(); });
}

TreeSession::~TreeSession() {
  // Both threads use the members until they end, so they have to be stopped and joined before
  // anything is destroyed.
  Stop();
  watcher_.join();
  periodic_.join();
}

void TreeSession::OpenFiles() {
  const std::string& mount = settings_.MountPoint;
  const std::string& prefix = settings_.Prefix;
  root_ = OpenOrThrow(mount, O_RDONLY | O_DIRECTORY);
  if (layout_.HasWatchdog) watchdog_ = OpenOrThrow(mount + "/watchdog", O_WRONLY);
  // Entered even when there is no watchdog file, so that Apply can say why a heartbeat is refused.
  // A target without an owner means the watchdog.
  targets_[prefix + "/watchdog"] = Target{};
  for (const TreeModule& node : layout_.Modules) {
    auto module = std::make_unique<Module>();
    module->Node = &node;
    module->StatusTopic = prefix + "/" + node.Path + "/status";
    const size_t channels = node.Channels.size();
    module->Last.resize(channels);
    module->LastVolts.resize(channels);
    module->ChannelTopics.resize(channels);
    if (node.Digital()) {
      module->Watch = OpenOrThrow(mount + "/" + node.Path + "/state.txt", O_RDONLY);
      // Channel -1 targets the whole module, and just the names of a digital output are accepted
      // for that, so no other module needs this file.
      if (node.Output() && !node.Names.empty()) {
        module->ModuleWrite = OpenOrThrow(mount + "/" + node.Path + "/state.txt", O_WRONLY);
      }
      for (const std::string& name : node.Names) {
        module->ModuleTopics.push_back(prefix + "/by-name/" + name);
        targets_[prefix + "/by-name/" + name] =
            Target{module.get(), -1, node.Output() ? "" : node.Path + " is an input"};
      }
    } else {
      for (const std::string& name : node.Names) {
        targets_[prefix + "/by-name/" + name] =
            Target{module.get(), -1, node.Path + " is a module: name one of its channels"};
      }
    }
    for (const TreeChannel& channel : node.Channels) {
      const std::string file = node.Digital() ? "/state.txt" : "/volts.txt";
      if (node.Output()) {
        // Pushed in channel order, so the position is the channel number that Apply and
        // RefreshAnalog use. Analog outputs are opened for reading too, because their value is
        // read back.
        module->ChannelFiles.push_back(
            OpenOrThrow(mount + "/" + channel.Path + file, node.Digital() ? O_WRONLY : O_RDWR));
      } else if (!node.Digital()) {
        module->ChannelFiles.push_back(OpenOrThrow(mount + "/" + channel.Path + file, O_RDONLY));
      }
      std::vector<std::string>& topics = module->ChannelTopics[static_cast<size_t>(channel.Index)];
      topics.push_back(prefix + "/" + channel.Path);
      for (const std::string& name : channel.Names) topics.push_back(prefix + "/by-name/" + name);
      // Inputs are entered with a refusal text, so a command to one gets a reason of its own and
      // not "no such output".
      const std::string refusal = node.Output() ? "" : channel.Path + " is an input";
      for (const std::string& topic : topics) {
        targets_[topic] = Target{module.get(), channel.Index, refusal};
      }
    }
    modules_.push_back(std::move(module));
  }
}

void TreeSession::RequestFullPublish() {
  {
    std::lock_guard lock(mutex_);
    // A new number makes both threads publish everything once more. The 2 below stands for the
    // digital and the analog part, and a request that comes while an older one runs starts the
    // count again.
    ++fullGeneration_;
    fullPending_ = 2;
  }
  changed_.notify_all();
  WakeWatcher();
}

void TreeSession::RequestDiscovery() {
  if (!settings_.Discovery) return;
  {
    std::lock_guard lock(mutex_);
    discoveryWanted_ = true;
  }
  WakeWatcher();
}

void TreeSession::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  WakeWatcher();
}

bool TreeSession::WaitUntilLostOrStopped() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return lost_ || stopping_; });
  return lost_;
}

void TreeSession::MarkLost() {
  {
    std::lock_guard lock(mutex_);
    lost_ = true;
  }
  changed_.notify_all();
  WakeWatcher();
}

bool TreeSession::Ending() {
  std::lock_guard lock(mutex_);
  return lost_ || stopping_;
}

void TreeSession::WakeWatcher() {
  const uint64_t one = 1;
  // A full counter still wakes the poll: nothing is lost by a failed add.
  [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof one);
}

void TreeSession::PartDone(uint64_t generation) {
  bool online = false;
  {
    std::lock_guard lock(mutex_);
    // After request 5 the count goes from 2 to 1 to 0, and the last part publishes "online". If
    // request 6 arrives in between, the late part of 5 no longer matches and is ignored.
    if (generation == fullGeneration_ && fullPending_ > 0) online = --fullPending_ == 0;
    if (lost_) online = false;
  }
  if (online) publisher_.Publish(settings_.Prefix + "/status", "online");
}

void TreeSession::PublishDiscovery() {
  if (!settings_.Discovery) return;
  for (const auto& [topic, payload] : DiscoveryConfigs(layout_, *settings_.Discovery)) {
    publisher_.Publish(topic, payload);
  }
}

void TreeSession::FullPublishDigital(uint64_t generation) {
  PublishDiscovery();
  for (const auto& module : modules_) {
    if (module->Node->Digital()) Refresh(*module, true);
  }
  PartDone(generation);
}

void TreeSession::FullPublishAnalog(uint64_t generation) {
  for (const auto& module : modules_) {
    if (!module->Node->Digital()) Refresh(*module, true);
  }
  PartDone(generation);
}

void TreeSession::WatchDigital() {
  std::vector<Module*> watched;
  std::vector<pollfd> fds{{wake_.Get(), POLLIN, 0}};
  for (const auto& module : modules_) {
    if (!module->Node->Digital()) continue;
    watched.push_back(module.get());
    fds.push_back({module->Watch.Get(), POLLPRI, 0});
    // The first read is what the file's change signal compares against.
    Refresh(*module, false);
  }
  std::vector<Clock::time_point> pausedUntil(watched.size());
  while (!Ending()) {
    int timeout = -1;
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < watched.size(); ++i) {
      pollfd& entry = fds[i + 1];
      if (entry.fd >= 0) continue;
      if (now >= pausedUntil[i]) {
        entry.fd = watched[i]->Watch.Get();
      } else {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(pausedUntil[i] - now).count();
        // The cast drops fractions of a millisecond, and the added 1 keeps poll from returning too
        // early and spinning: 250.7 ms left becomes 251.
        timeout = timeout < 0 ? static_cast<int>(left) + 1
                              : std::min(timeout, static_cast<int>(left) + 1);
      }
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      MarkLost();
      return;
    }
    if (fds[0].revents != 0) {
      uint64_t count = 0;
      // Reading resets the counter to zero; without it poll would return at once each time. The
      // descriptor is non-blocking, so this cannot hang.
      [[maybe_unused]] const ssize_t got = ::read(wake_.Get(), &count, sizeof count);
      uint64_t generation = 0;
      bool discovery = false;
      {
        std::lock_guard lock(mutex_);
        if (lost_ || stopping_) return;
        // Several requests since the last pass are served by one, under the newest number; 0 means
        // that there is none.
        if (fullGeneration_ != digitalGeneration_)
          generation = digitalGeneration_ = fullGeneration_;
        discovery = std::exchange(discoveryWanted_, false);
      }
      if (generation != 0) {
        FullPublishDigital(generation);
      } else if (discovery) {
        PublishDiscovery();
      }
    }
    for (size_t i = 0; i < watched.size(); ++i) {
      pollfd& entry = fds[i + 1];
      if (entry.fd < 0 || entry.revents == 0) continue;
      Refresh(*watched[i], false);
      std::lock_guard lock(watched[i]->Lock);
      if (!watched[i]->Online) {
        // poll skips a negative descriptor and sets its revents to 0; the loop above puts the file
        // back when the pause is over.
        entry.fd = -1;
        pausedUntil[i] = Clock::now() + kFailedWakePause;
      }
    }
  }
}

void TreeSession::RunPeriodic() {
  const auto interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(settings_.AnalogInterval));
  Clock::time_point nextRead = Clock::now();
  Clock::time_point nextCheck = Clock::now() + kLivenessPeriod;
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait_until(lock, std::min(nextRead, nextCheck), [this] {
      return lost_ || stopping_ || fullGeneration_ != analogGeneration_;
    });
    if (lost_ || stopping_) return;
    if (fullGeneration_ != analogGeneration_) {
      // Noted before the lock is released, so a request that arrives during the publish is seen as
      // a new one on the next round.
      const uint64_t generation = analogGeneration_ = fullGeneration_;
      lock.unlock();
      FullPublishAnalog(generation);
      lock.lock();
      continue;
    }
    const Clock::time_point now = Clock::now();
    if (now >= nextCheck) {
      lock.unlock();
      struct statfs fs {};
      if (::fstatfs(root_.Get(), &fs) != 0 && TreeGone(errno)) {
        MarkLost();
        return;
      }
      lock.lock();
      nextCheck = now + kLivenessPeriod;
    }
    if (now >= nextRead) {
      lock.unlock();
      for (const auto& module : modules_) {
        if (Ending()) return;
        // Digital inputs that are online are left to the watcher; one that is offline is read
        // here, which can bring it back while its file is out of the poll.
        bool due = !module->Node->Digital() || module->Node->Output();
        if (!due) {
          std::lock_guard moduleLock(module->Lock);
          due = !module->Online;
        }
        if (due) Refresh(*module, false);
      }
      lock.lock();
      nextRead += interval;
      // Rounds that were missed are dropped, not made up for: with an interval of 1 s, a round due
      // at 10 s that ends at 13.5 s is followed by one at 14.5 s.
      if (nextRead < Clock::now()) nextRead = Clock::now() + interval;
    }
  }
}

void TreeSession::Refresh(Module& module, bool force) {
  // Held over the read and the publishing, so that a thread with an older value cannot send it
  // after another has sent a newer one.
  std::lock_guard lock(module.Lock);
  if (module.Node->Digital()) {
    RefreshDigital(module, force);
  } else {
    RefreshAnalog(module, force);
  }
}

void TreeSession::RefreshDigital(Module& module, bool force) {
  char buffer[64];
  const ssize_t length = ::pread(module.Watch.Get(), buffer, sizeof buffer, 0);
  if (length < 0) {
    ReadFailed(module, errno, force);
    return;
  }
  const std::string text = WithoutLineFeed(buffer, length);
  const size_t width = static_cast<size_t>(KindInfo(module.Node->Kind).StateWidth);
  if (text.size() != width || text.find_first_not_of("01") != text.npos) {
    ReadFailed(module, EIO, force);
    return;
  }
  const bool all = force || !module.Online;
  for (size_t channel = 0; channel < module.Last.size(); ++channel) {
    // The last character is channel 0: in "00000101", with a width of 8, channels 0 and 2 are on.
    const std::string payload(1, text[width - 1 - channel]);
    if (all || module.Last[channel] != payload) PublishChannel(module, channel, payload);
  }
  if (all || text != module.LastText) {
    for (const std::string& topic : module.ModuleTopics) publisher_.Publish(topic, text);
  }
  module.LastText = text;
  if (all) {
    if (!module.Online) Console::Out(module.Node->Path + " answers again: online.");
    module.Online = true;
    publisher_.Publish(module.StatusTopic, "online");
  }
}

void TreeSession::RefreshAnalog(Module& module, bool force) {
  std::vector<std::string> texts;
  // The files are read in full before the first value is published, so a failed read holds back
  // the values of this round.
  for (const UniqueFd& file : module.ChannelFiles) {
    char buffer[64];
    const ssize_t length = ::pread(file.Get(), buffer, sizeof buffer, 0);
    if (length < 0) {
      ReadFailed(module, errno, force);
      return;
    }
    texts.push_back(WithoutLineFeed(buffer, length));
  }
  const bool all = force || !module.Online;
  for (size_t channel = 0; channel < texts.size(); ++channel) {
    const std::string& text = texts[channel];
    double volts = 0;
    if (std::sscanf(text.c_str(), "%lf", &volts) != 1) {
      ReadFailed(module, EIO, force);
      return;
    }
    bool publish = all || module.Last[channel].empty();
    if (!publish && module.Node->Output()) {
      publish = text != module.Last[channel];
    } else if (!publish) {
      // The comparison is with the value last published, not last read, so slow drift adds up: at
      // a deadband of 0.01, after 5.0000 the value 5.0060 is held back and 5.0110 is sent.
      publish =
          std::fabs(volts - module.LastVolts[channel]) > settings_.AnalogDeadband + kVoltsTolerance;
    }
    if (publish) {
      module.LastVolts[channel] = volts;
      PublishChannel(module, channel, text);
    }
  }
  if (all) {
    if (!module.Online) Console::Out(module.Node->Path + " answers again: online.");
    module.Online = true;
    publisher_.Publish(module.StatusTopic, "online");
  }
}

// The caller holds the module's Lock. The console line is printed once per outage, while a forced
// refresh sends the "offline" status again.
void TreeSession::ReadFailed(Module& module, int error, bool force) {
  if (TreeGone(error)) {
    MarkLost();
    return;
  }
  if (module.Online) {
    Console::Err(module.Node->Path + " does not answer (" + std::strerror(error) + "): offline.");
  }
  if (module.Online || force) publisher_.Publish(module.StatusTopic, "offline");
  module.Online = false;
}

void TreeSession::PublishChannel(Module& module, size_t channel, const std::string& payload) {
  module.Last[channel] = payload;
  for (const std::string& topic : module.ChannelTopics[channel]) {
    publisher_.Publish(topic, payload);
  }
}

void TreeSession::Refuse(const std::string& topic, const std::string& why) {
  Console::Err("Refused the command on " + Printable(topic) + ": " + why + ".");
}

void TreeSession::Apply(const ReceivedMessage& message) {
  const std::string& topic = message.Topic;
  const std::string under = settings_.Prefix + "/";
  constexpr std::string_view kSet = "/set";
  if (!topic.starts_with(under) || !topic.ends_with(kSet)) return;
  // Commands use the state topic plus "/set", so cutting the last four characters gives the key
  // that OpenFiles stored.
  const auto found = targets_.find(topic.substr(0, topic.size() - kSet.size()));
  if (found == targets_.end()) {
    Refuse(topic, "no such output on this rack");
    return;
  }
  const Target& target = found->second;
  if (!target.Refusal.empty()) {
    Refuse(topic, target.Refusal);
    return;
  }
  const std::string& payload = message.Payload;
  if (payload.size() > kMaxPayload) {
    Refuse(topic, "the payload is longer than 64 bytes");
    return;
  }
  if (target.Owner == nullptr) {
    if (!watchdog_.Valid()) {
      // A heartbeat comes every few seconds: one line per mount says it all.
      if (!std::exchange(watchdogRefusalPrinted_, true)) {
        Refuse(topic, "the daemon runs without --watchdog");
      }
      return;
    }
    // What the heartbeat says does not matter, and even an empty one counts: the file gets a
    // single line feed.
    if (::pwrite(watchdog_.Get(), "\n", 1, 0) < 0) {
      const int error = errno;
      Refuse(topic, std::string("the watchdog file: ") + std::strerror(error));
      if (TreeGone(error)) MarkLost();
    }
    return;
  }
  if (payload.empty()) {
    Refuse(topic, "the payload is empty");
    return;
  }
  Module& module = *target.Owner;
  const int fd = target.Channel < 0
                     ? module.ModuleWrite.Get()
                     : module.ChannelFiles[static_cast<size_t>(target.Channel)].Get();
  // The payload goes to the file as it came; whether the value is valid is decided by the write,
  // whose errno becomes the reason printed.
  if (::pwrite(fd, payload.data(), payload.size(), 0) < 0) {
    const int error = errno;
    Console::Err("Refused the command on " + Printable(topic) + " (payload '" + Printable(payload) +
                 "'): " + std::strerror(error) + ".");
    if (TreeGone(error)) MarkLost();
    return;
  }
  if (settings_.Verbose) {
    Console::Out("Applied '" + Printable(payload) + "' from " + Printable(topic) + ".");
  }
  // Publishes the new state at once, without waiting for the next wake-up or interval; for a
  // module that is online, nothing is sent when the state stayed the same.
  Refresh(module, false);
}

}  // namespace rackfs::mqtt
