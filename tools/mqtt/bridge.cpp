/*
 * Connects an MQTT broker with a mounted rackfs tree, either of which may come and go on its own.
 * The thread that calls Run keeps the broker connection, a second one looks for the tree and holds
 * its session, and a third applies commands. Messages from the broker go through a queue to the
 * current tree session, and what the session publishes goes out through whichever client is
 * connected at that moment. Whichever side comes up second asks for a full publish, so the broker
 * gets the whole state after each reconnect or remount. A stop sets one flag that all three
 * threads look at.
 */
#include "bridge.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/console.h"
#include "mosquitto_client.h"
#include "printable.h"
#include "rack_tree.h"
#include "rackfs/version.h"
#include "tree_session.h"

namespace rackfs::mqtt {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFirstBackOff = std::chrono::seconds(1);
constexpr auto kLastBackOff = std::chrono::seconds(30);
constexpr auto kTreeRetry = std::chrono::seconds(1);
// The stop flag is looked at between two calls of Loop, so this bounds how long a quiet connection
// delays a stop.
constexpr int kLoopTimeoutMs = 100;
// What a clean stop waits for the offline status to reach the broker.
constexpr auto kStopFlush = std::chrono::seconds(2);

std::string VersionText() {
  return std::to_string(RACKFS_VERSION_MAJOR) + "." + std::to_string(RACKFS_VERSION_MINOR) + "." +
         std::to_string(RACKFS_VERSION_PATCH);
}

}  // namespace

// The client and the tree session both get a reference to this object for their callbacks, so it
// must outlive them. Run sees to that by joining its threads before it returns.
class Bridge::Impl final : public ConnectionEvents, public Publisher {
 public:
  Impl(MqttOptions options, std::string hostName, std::optional<std::string> password)
      : options_(std::move(options)), hostName_(std::move(hostName)) {
    // Reads options_ and not the parameter, which has been moved from by now.
    settings_.Host = options_.Host;
    settings_.Port = options_.Port;
    settings_.ClientId = options_.ClientId;
    settings_.Username = options_.Username;
    settings_.Password = std::move(password);
    if (options_.Tls)
      settings_.Tls = TlsSettings{options_.CaFile, options_.CertFile, options_.KeyFile};
    // The broker sends this will by itself when the connection breaks without a clean disconnect,
    // so subscribers learn of a crash too.
    settings_.WillTopic = StatusTopic();
    settings_.WillPayload = "offline";
    session_.MountPoint = options_.MountPoint;
    session_.Prefix = options_.Prefix;
    session_.AnalogInterval = options_.AnalogInterval;
    session_.AnalogDeadband = options_.AnalogDeadband;
    session_.Verbose = options_.Verbose;
    if (options_.DiscoveryPrefix) {
      session_.Discovery =
          DiscoveryIdentity{*options_.DiscoveryPrefix, options_.Prefix, hostName_, VersionText()};
    }
  }

  int Run() {
    if (options_.Verbose) {
      Console::Out("rackfs-mqtt " + VersionText() + ": tree " + options_.MountPoint + ", broker " +
                   BrokerText() + ", prefix " + options_.Prefix + ", client id " +
                   options_.ClientId + ".");
    }
    std::thread tree([this] { SuperviseTree(); });
    std::thread commands([this] { ApplyCommands(); });
    const int status = KeepConnected();
    // KeepConnected also returns when the client cannot be set up, with no stop requested. The
    // other two threads would then run on and the joins would never return.
    RequestStop();
    tree.join();
    commands.join();
    return status;
  }

  void RequestStop() {
    {
      // The flag changes under the mutex so that a thread between its check and its sleep cannot
      // miss the wake. Stopping the tree here ends WaitUntilLostOrStopped, which does not wait on
      // changed_.
      std::lock_guard lock(mutex_);
      stopping_ = true;
      if (tree_) tree_->Stop();
    }
    changed_.notify_all();
  }

  // Publisher
  void Publish(const std::string& topic, const std::string& payload) override {
    std::lock_guard lock(clientMutex_);
    // Without an accepted connection the message is dropped, not queued: the full publish after
    // the next acceptance makes up for it.
    if (client_ != nullptr && accepted_) client_->Publish(topic, payload, true);
  }

  // ConnectionEvents, on the loop's thread.
  void Connected(int code) override {
    // A refusal leaves wasAccepted_ false, so the back-off goes on growing instead of starting
    // again.
    if (code != 0) {
      Console::Err("The broker at " + BrokerText() +
                   " refused the connection: " + MosquittoClient::RefusalText(code) + ".");
      return;
    }
    Console::Out("Connected to the broker at " + BrokerText() + " as " + options_.ClientId + ".");
    {
      std::lock_guard lock(clientMutex_);
      accepted_ = true;
      wasAccepted_ = true;
      const std::string& p = options_.Prefix;
      // A "+" stands for exactly one topic level, so the first pattern takes
      // P/digital-output/1/channel/2/set, where P is the prefix.
      for (const std::string& pattern :
           {p + "/+/+/channel/+/set", p + "/by-name/+/set", p + "/watchdog/set"}) {
        client_->Subscribe(pattern);
      }
      if (options_.DiscoveryPrefix) client_->Subscribe(*options_.DiscoveryPrefix + "/status");
    }
    // Outside the block above, so that mutex_ is not taken while clientMutex_ is held, and because
    // Publish below locks clientMutex_ itself.
    std::shared_ptr<TreeSession> tree = CurrentTree();
    if (tree) {
      tree->RequestFullPublish();
    } else {
      // The broker is reachable but there is no tree to serve, which for subscribers is the same
      // as being offline.
      Publish(StatusTopic(), "offline");
    }
  }

  void Received(const ReceivedMessage& message) override {
    {
      // Only queued here, so that a slow write to the tree does not hold up the connection's loop.
      std::lock_guard lock(mutex_);
      commands_.push_back(message);
    }
    changed_.notify_all();
  }

 private:
  std::string StatusTopic() const { return options_.Prefix + "/status"; }

  std::string BrokerText() const {
    // A colon in the host means an IPv6 literal, which needs brackets to set it apart from the
    // port.
    const bool v6 = options_.Host.find(':') != std::string::npos;
    return std::string(options_.Tls ? "mqtts://" : "mqtt://") + (v6 ? "[" : "") + options_.Host +
           (v6 ? "]" : "") + ":" + std::to_string(options_.Port);
  }

  std::shared_ptr<TreeSession> CurrentTree() {
    std::lock_guard lock(mutex_);
    // The caller gets a share of its own, so the session stays alive even if SuperviseTree lets go
    // of it meanwhile.
    return tree_;
  }

  // Waits for `period` or a stop; true when stopping.
  bool WaitOrStop(Clock::duration period) {
    std::unique_lock lock(mutex_);
    // Incoming commands notify the same condition variable. The predicate sends the thread back to
    // sleep for those, so they do not cut a back-off short.
    return changed_.wait_for(lock, period, [this] { return stopping_; });
  }

  bool Stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  int KeepConnected() {
    auto backOff = std::chrono::duration_cast<Clock::duration>(kFirstBackOff);
    while (!Stopping()) {
      std::unique_ptr<MosquittoClient> client;
      try {
        client = std::make_unique<MosquittoClient>(settings_, *this);
      } catch (const std::exception& error) {
        // A certificate or key that cannot be used will not mend by itself.
        Console::Err(std::string("rackfs-mqtt: ") + error.what());
        return 1;
      }
      {
        std::lock_guard lock(clientMutex_);
        // Set before Connect, because the Connected callback subscribes through this pointer.
        client_ = client.get();
        accepted_ = false;
        wasAccepted_ = false;
      }
      int code = client->Connect();
      std::string why;
      if (code != 0) {
        why = "cannot connect: " + MosquittoClient::ErrorText(code);
      } else {
        while (!Stopping()) {
          code = client->Loop(kLoopTimeoutMs);
          if (code != 0) break;
        }
        // The loop was left without an error, so a stop was requested and the connection is still
        // good for a farewell.
        if (code == 0) {
          Disconnect(*client);
        } else {
          why = "lost the connection: " + MosquittoClient::ErrorText(code);
        }
      }
      bool accepted = false;
      {
        std::lock_guard lock(clientMutex_);
        accepted = wasAccepted_;
        // Cleared under the lock before the client is destroyed, so that Publish on another thread
        // cannot reach a client that is gone.
        client_ = nullptr;
        accepted_ = false;
      }
      client.reset();
      if (Stopping()) break;
      if (accepted) backOff = std::chrono::duration_cast<Clock::duration>(kFirstBackOff);
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(backOff).count();
      Console::Err("Broker " + BrokerText() + ": " + why + "; trying again in " +
                   std::to_string(seconds) + " s.");
      if (WaitOrStop(backOff)) break;
      // The delays run 1, 2, 4, 8, 16 and then 30 s, since twice 16 is over the limit.
      backOff = std::min<Clock::duration>(backOff * 2, kLastBackOff);
    }
    return 0;
  }

  // A clean end: the offline status, then the disconnect, sent before the
  // handle goes (a clean disconnect sends no will).
  void Disconnect(MosquittoClient& client) {
    Publish(StatusTopic(), "offline");
    {
      std::lock_guard lock(clientMutex_);
      // From here on Publish drops everything, so a late value or status from the tree cannot
      // follow the "offline".
      accepted_ = false;
    }
    client.Disconnect();
    const Clock::time_point deadline = Clock::now() + kStopFlush;
    while (Clock::now() < deadline && client.Loop(kLoopTimeoutMs) == 0) {
    }
  }

  void SuperviseTree() {
    bool reportedMissing = false;
    while (!Stopping()) {
      TreeLayout layout;
      int error = 0;
      std::shared_ptr<TreeSession> tree;
      if (TryReadTreeLayout(options_.MountPoint, layout, error)) {
        try {
          // The tree can vanish between reading its layout and opening the session. That counts as
          // no tree, and the search goes on.
          tree = std::make_shared<TreeSession>(session_, std::move(layout), *this);
        } catch (const std::system_error& failure) {
          error = failure.code().value();
        }
      }
      if (!tree) {
        if (!reportedMissing) {
          Console::Err("No rackfs tree at " + Printable(options_.MountPoint) + " (" +
                       std::strerror(error) + "); looking again every second.");
          reportedMissing = true;
        }
        if (WaitOrStop(kTreeRetry)) return;
        continue;
      }
      reportedMissing = false;
      Console::Out("Bridging the tree at " + Printable(options_.MountPoint) + ": " +
                   std::to_string(tree->ModuleCount()) + " modules.");
      {
        std::lock_guard lock(mutex_);
        // A stop that came while the session was being built found no tree_ to stop. Checking
        // under the lock that also stores the pointer closes that gap.
        if (stopping_) return;
        tree_ = tree;
      }
      {
        std::lock_guard lock(clientMutex_);
        // tree_ is stored before accepted_ is read, while Connected sets accepted_ before it reads
        // tree_. So at least one of the two sees the other and asks for the full publish.
        if (accepted_) tree->RequestFullPublish();
      }
      const bool lost = tree->WaitUntilLostOrStopped();
      {
        std::lock_guard lock(mutex_);
        tree_.reset();
      }
      tree.reset();
      if (!lost) return;
      Console::Err("The tree at " + Printable(options_.MountPoint) +
                   " went away; looking again every second.");
      // The broker connection is still up and sends no will, so the status has to be published
      // here.
      Publish(StatusTopic(), "offline");
      if (WaitOrStop(kTreeRetry)) return;
    }
  }

  void ApplyCommands() {
    const std::string haStatus =
        options_.DiscoveryPrefix ? *options_.DiscoveryPrefix + "/status" : std::string();
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return stopping_ || !commands_.empty(); });
      // Commands still in the queue are dropped at a stop.
      if (stopping_) return;
      ReceivedMessage message = std::move(commands_.front());
      commands_.pop_front();
      std::shared_ptr<TreeSession> tree = tree_;
      // Applying runs unlocked, so that Received can go on queuing and RequestStop can get
      // through. The copy of tree_ keeps the session alive meanwhile.
      lock.unlock();
      if (message.Retained && message.Topic.ends_with("/set")) {
        // Before anything else, the tree's presence included: a stale
        // command on the broker must never switch anything.
        Console::Err("Ignored the retained command on " + Printable(message.Topic) +
                     ": commands must not be retained.");
      } else if (!haStatus.empty() && message.Topic == haStatus) {
        // A restarted controller asks for the configs again; a retained
        // "online" is only the broker's memory of an earlier start.
        if (message.Payload == "online" && !message.Retained && tree) tree->RequestDiscovery();
      } else if (tree) {
        tree->Apply(message);
      } else if (message.Topic.ends_with("/set")) {
        Console::Err("Refused the command on " + Printable(message.Topic) +
                     ": the tree is not mounted.");
      }
      lock.lock();
    }
  }

  const MqttOptions options_;
  const std::string hostName_;
  ConnectSettings settings_;
  SessionSettings session_;

  std::mutex mutex_;  // what follows, up to clientMutex_
  std::condition_variable changed_;
  bool stopping_ = false;
  std::shared_ptr<TreeSession> tree_;
  std::deque<ReceivedMessage> commands_;

  std::mutex clientMutex_;
  // Borrowed: KeepConnected owns the client, and the pointer is null between two connections.
  MosquittoClient* client_ = nullptr;
  bool accepted_ = false;     // the broker accepted this connection
  bool wasAccepted_ = false;  // and it has not been replaced since
};

Bridge::Bridge(MqttOptions options, std::string hostName, std::optional<std::string> password)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(hostName), std::move(password))) {}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
Bridge::~Bridge() = default;

int Bridge::Run() {
  return impl_->Run();
}

void Bridge::RequestStop() {
  impl_->RequestStop();
}

}  // namespace rackfs::mqtt
