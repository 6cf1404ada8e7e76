#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "discovery.h"
#include "mosquitto_client.h"
#include "rack_tree.h"

namespace rackfs::mqtt {

// Where the session's messages go: retained, QoS 1. While the bridge is not
// connected they are dropped; every connect publishes everything anew.
class Publisher {
 public:
  virtual ~Publisher() = default;
  virtual void Publish(const std::string& topic, const std::string& payload) = 0;
};

struct SessionSettings {
  std::string MountPoint;
  std::string Prefix;
  double AnalogInterval = 1.0;
  double AnalogDeadband = 0.01;
  bool Verbose = false;
  std::optional<DiscoveryIdentity> Discovery;
};

// The bridge's side of one mounted tree: its files held open, a thread that
// waits on the digital files with poll(2), and one that reads the analog
// channels at the interval (and checks the outputs and the mount). Made
// when the tree is found, destroyed when it is lost.
class TreeSession {
 public:
  TreeSession(const SessionSettings& settings, TreeLayout layout, Publisher& publisher);
  ~TreeSession();
  TreeSession(const TreeSession&) = delete;
  TreeSession& operator=(const TreeSession&) = delete;

  // Every module's state and status (and the discovery), then P/status
  // online: at every connect.
  void RequestFullPublish();
  void RequestDiscovery();
  // A live (not retained: the bridge turns those away first) message on a
  // command topic under the prefix; prints the line of a refusal. Called
  // from one thread, so commands keep their order.
  void Apply(const ReceivedMessage& message);
  // Blocks until the tree is lost (true) or Stop is called (false).
  bool WaitUntilLostOrStopped();
  void Stop();

  size_t ModuleCount() const { return modules_.size(); }

 private:
  struct Module;
  // What a command topic (without "/set") leads to.
  struct Target {
    Module* Owner = nullptr;  // null for the watchdog
    int Channel = -1;         // -1: the digital module's state.txt
    std::string Refusal;      // why it takes no command, if it takes none
  };

  void OpenFiles();
  void WatchDigital();
  void RunPeriodic();
  void FullPublishDigital(uint64_t generation);
  void FullPublishAnalog(uint64_t generation);
  void PartDone(uint64_t generation);
  void PublishDiscovery();
  // Reads the module and publishes what changed (everything with `force`);
  // a failed read makes it offline, a lost tree ends the session.
  void Refresh(Module& module, bool force);
  void RefreshDigital(Module& module, bool force);
  void RefreshAnalog(Module& module, bool force);
  void ReadFailed(Module& module, int error, bool force);
  void PublishChannel(Module& module, size_t channel, const std::string& payload);
  void MarkLost();
  bool Ending();
  void WakeWatcher();
  void Refuse(const std::string& topic, const std::string& why);

  SessionSettings settings_;
  TreeLayout layout_;
  Publisher& publisher_;
  std::vector<std::unique_ptr<Module>> modules_;
  std::map<std::string, Target> targets_;
  UniqueFd root_;
  UniqueFd watchdog_;
  bool watchdogRefusalPrinted_ = false;
  UniqueFd wake_;  // eventfd: the watcher's poll returns

  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t fullGeneration_ = 0;
  int fullPending_ = 0;
  uint64_t digitalGeneration_ = 0;  // the watcher's last full publish
  uint64_t analogGeneration_ = 0;
  bool discoveryWanted_ = false;
  bool lost_ = false;
  bool stopping_ = false;

  std::thread watcher_;
  std::thread periodic_;
};

}  // namespace rackfs::mqtt
