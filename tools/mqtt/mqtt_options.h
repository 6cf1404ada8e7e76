#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rackfs::mqtt {

// What the command line asks for. Defaults that depend on the machine (the
// prefix and client id from the host name) are filled in by
// `ApplyHostDefaults`, so that parsing stays a pure function.
struct MqttOptions {
  std::string Host = "localhost";
  int Port = 1883;
  bool Tls = false;
  std::string CaFile;  // empty: the system's CAs
  std::string CertFile;
  std::string KeyFile;
  std::string Username;
  std::string PasswordFile;
  std::string Prefix;    // empty until ApplyHostDefaults
  std::string ClientId;  // empty until ApplyHostDefaults
  double AnalogInterval = 1.0;
  double AnalogDeadband = 0.01;
  std::optional<std::string> DiscoveryPrefix;  // --home-assistant
  bool Verbose = false;
  bool Help = false;
  std::string MountPoint;
};

// Parses the arguments after the program name. On failure `error` names the
// option or value (without the program name) and the result is false.
bool TryParseMqttOptions(std::span<const std::string> args, MqttOptions& options,
                         std::string& error);

// "mqtt://HOST[:PORT]" or "mqtts://HOST[:PORT]"; HOST may be "[v6 address]".
bool TryParseBrokerUri(std::string_view uri, std::string& host, int& port, bool& tls);

// A topic prefix or discovery prefix: levels without wildcards, not empty,
// no empty level at either end.
bool IsValidTopicPrefix(std::string_view prefix);

// rackfs/HOST and rackfs-mqtt-HOST, where not given.
void ApplyHostDefaults(MqttOptions& options, std::string_view hostName);

// The usage line (no line feed) and the help text (ending in a line feed).
std::string UsageLine();
std::string HelpText();

}  // namespace rackfs::mqtt
