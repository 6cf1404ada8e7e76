#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mqtt_options.h"

namespace rackfs::mqtt {

// Runs the bridge until RequestStop: keeps the connection to the broker
// (reconnecting with a back-off from 1 s, doubling up to 30 s) and the
// session with the tree (looked for again every second while it is away).
// Returns the exit status.
class Bridge {
 public:
  Bridge(MqttOptions options, std::string hostName, std::optional<std::string> password);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  int Run();
  // From any thread (the signal thread): Run returns soon after.
  void RequestStop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rackfs::mqtt
