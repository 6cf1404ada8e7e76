/*
 * Turns command-line arguments into an MqttOptions, or into one error text that names what was
 * wrong. TryParseMqttOptions walks the arguments once, with TakeValue recognising the options that
 * carry a value, and fills a private copy that reaches the caller only on success. Checks that
 * involve two options wait until the walk is over, so those options may come in either order.
 * ApplyHostDefaults has to run afterwards, since an empty prefix or client id stands for "not
 * given" until then.
 */
#include "mqtt_options.h"

#include <cmath>
#include <vector>

#include "common/plain_decimal.h"
#include "rackfs/version.h"

namespace rackfs::mqtt {

namespace {

constexpr double kMinInterval = 0.1;
constexpr double kMaxInterval = 3600;
// Analog values span 0 to 10 V: a deadband past that would publish nothing.
constexpr double kMaxDeadband = 10;
// The broker's limit for a client id is far higher; a line of the journal
// is not.
constexpr size_t kMaxClientId = 256;
constexpr size_t kMaxPrefix = 256;

// One option that takes a value, in its spellings: -x VALUE, -xVALUE,
// --long VALUE, --long=VALUE. Short is 0 for a long option only.
struct ValuedOption {
  char Short;
  std::string_view Long;
};

// When args[i] is that option, takes its value (advancing i past a separate
// one). `found` is false when args[i] is another option.
bool TakeValue(std::span<const std::string> args, size_t& i, const ValuedOption& option,
               bool& found, std::string& value, std::string& error) {
  const std::string& arg = args[i];
  found = false;
  const std::string longName = "--" + std::string(option.Long);
  bool attached = false;
  if (option.Short != 0 && arg.size() >= 2 && arg[0] == '-' && arg[1] == option.Short) {
    found = true;
    attached = arg.size() > 2;
    if (attached) value = arg.substr(2);
  } else if (arg == longName) {
    found = true;
  } else if (arg.starts_with(longName + "=")) {
    found = true;
    attached = true;
    value = arg.substr(longName.size() + 1);
  }
  // An attached value ends the work even when it is empty, so --username= gives an empty name and
  // does not swallow the next argument.
  if (!found || attached) return true;
  if (i + 1 == args.size()) {
    error = "option '" + arg + "' needs a value";
    return false;
  }
  // The next argument is taken whatever it looks like: in "--prefix -v" the prefix is "-v" and
  // verbose stays off.
  value = args[++i];
  return true;
}

// Five digits at the most, 1 to 65535.
bool TryParsePort(std::string_view text, int& port) {
  int value = 0;
  if (text.size() > 5 || !TryParseWholeNumber(text, value) || value < 1 || value > 65535) {
    return false;
  }
  port = value;
  return true;
}

bool IsValidHost(std::string_view host) {
  // 253 characters is the longest a DNS name can be. The colon below is for IPv6 addresses, which
  // arrive here with their brackets already removed.
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == ':';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

// Splits the address into scheme, host and port. The scheme sets tls and the default port before
// the rest is checked, so on failure those two may already have changed; host changes only on
// success. A slash or an @ in the host part is refused by IsValidHost.
bool TryParseBrokerUri(std::string_view uri, std::string& host, int& port, bool& tls) {
  std::string_view rest;
  if (uri.starts_with("mqtt://")) {
    tls = false;
    port = 1883;
    rest = uri.substr(7);
  } else if (uri.starts_with("mqtts://")) {
    tls = true;
    port = 8883;
    rest = uri.substr(8);
  } else {
    return false;
  }
  std::string_view hostPart = rest;
  std::string_view portPart;
  bool hasPort = false;
  // Brackets keep the colons of an IPv6 address apart from the one before the port: "[::1]:1884"
  // gives the host "::1" and the port text "1884". After the closing bracket nothing but a colon
  // and a port may follow.
  if (rest.starts_with("[")) {
    const size_t close = rest.find(']');
    if (close == rest.npos) return false;
    hostPart = rest.substr(1, close - 1);
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      hasPort = true;
      portPart = after.substr(1);
    }
    // Without this a name such as "[localhost]" would pass, as IsValidHost accepts plain names
    // too.
    if (hostPart.find_first_not_of("0123456789abcdefABCDEF:.") != hostPart.npos) return false;
  } else {
    // The first colon ends the host, so the IPv6 address "::1" without brackets leaves an empty
    // host, which IsValidHost refuses.
    const size_t colon = rest.find(':');
    if (colon != rest.npos) {
      hostPart = rest.substr(0, colon);
      portPart = rest.substr(colon + 1);
      hasPort = true;
    }
    if (hostPart.find(':') != hostPart.npos) return false;
  }
  if (!IsValidHost(hostPart)) return false;
  if (hasPort && !TryParsePort(portPart, port)) return false;
  host = std::string(hostPart);
  return true;
}

bool IsValidTopicPrefix(std::string_view prefix) {
  if (prefix.empty() || prefix.size() > kMaxPrefix) return false;
  // The session puts "/" and a path after the prefix, so a slash at the end would give an empty
  // topic level.
  if (prefix.front() == '/' || prefix.back() == '/') return false;
  if (prefix.find("//") != prefix.npos) return false;
  for (unsigned char c : prefix) {
    // The MQTT wildcards cannot stand in a topic that is published to. Bytes from 0x80 up pass, so
    // UTF-8 names are accepted.
    if (c == '+' || c == '#' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool TryParseMqttOptions(std::span<const std::string> args, MqttOptions& options,
                         std::string& error) {
  options = MqttOptions{};
  MqttOptions parsed;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument count as positional, as does everything after "--", which
    // lets a mount point begin with a dash.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Help wins at once: the rest of the line is not looked at and no mount point is set, so
    // callers must test Help before using the other fields.
    if (arg == "-h" || arg == "--help") {
      options = MqttOptions{};
      options.Help = true;
      return true;
    }
    if (arg == "-v" || arg == "--verbose") {
      parsed.Verbose = true;
      continue;
    }
    // The bare form never takes the next argument: in "--home-assistant /mnt/rack" the path stays
    // the mount point. Another prefix needs the "=" form.
    if (arg == "--home-assistant") {
      parsed.DiscoveryPrefix = "homeassistant";
      continue;
    }
    if (arg.starts_with("--home-assistant=")) {
      const std::string value = arg.substr(17);
      if (!IsValidTopicPrefix(value)) {
        error = "invalid discovery prefix '" + value + "' for --home-assistant";
        return false;
      }
      parsed.DiscoveryPrefix = value;
      continue;
    }
    bool found = false;
    std::string value;
    if (!TakeValue(args, i, {'b', "broker"}, found, value, error)) return false;
    if (found) {
      if (!TryParseBrokerUri(value, parsed.Host, parsed.Port, parsed.Tls)) {
        error = "invalid broker '" + value + "' (mqtt://HOST[:PORT] or mqtts://HOST[:PORT])";
        return false;
      }
      continue;
    }
    struct FileOption {
      std::string_view Long;
      std::string* Into;
    };
    const FileOption files[] = {{"cafile", &parsed.CaFile},
                                {"cert", &parsed.CertFile},
                                {"key", &parsed.KeyFile},
                                {"password-file", &parsed.PasswordFile}};
    bool taken = false;
    for (const FileOption& file : files) {
      if (!TakeValue(args, i, {0, file.Long}, found, value, error)) return false;
      if (!found) continue;
      // An empty password file is none, so that a service's settings can
      // leave it empty.
      if (value.empty() && file.Into != &parsed.PasswordFile) {
        error = "option '--" + std::string(file.Long) + "' needs a file";
        return false;
      }
      *file.Into = value;
      taken = true;
      break;
    }
    // The break above leaves just the inner loop; this moves on to the next argument.
    if (taken) continue;
    if (!TakeValue(args, i, {'u', "username"}, found, value, error)) return false;
    if (found) {
      // Empty: no user name, as an empty setting of the service gives.
      parsed.Username = value;
      continue;
    }
    if (!TakeValue(args, i, {'p', "prefix"}, found, value, error)) return false;
    if (found) {
      if (!IsValidTopicPrefix(value)) {
        error = "invalid topic prefix '" + value + "' for --prefix";
        return false;
      }
      parsed.Prefix = value;
      continue;
    }
    if (!TakeValue(args, i, {'i', "client-id"}, found, value, error)) return false;
    if (found) {
      // An empty id is refused here because ApplyHostDefaults would take it for one that was not
      // given. The limit counts bytes.
      if (value.empty() || value.size() > kMaxClientId) {
        error = "invalid client id '" + value + "' for --client-id";
        return false;
      }
      parsed.ClientId = value;
      continue;
    }
    if (!TakeValue(args, i, {0, "analog-interval"}, found, value, error)) return false;
    if (found) {
      double seconds = 0;
      if (!TryParsePlainDecimal(value, seconds) || seconds < kMinInterval ||
          seconds > kMaxInterval) {
        error = "invalid interval '" + value + "' for --analog-interval (0.1 to 3600 seconds)";
        return false;
      }
      parsed.AnalogInterval = seconds;
      continue;
    }
    if (!TakeValue(args, i, {0, "analog-deadband"}, found, value, error)) return false;
    if (found) {
      double volts = 0;
      if (!TryParsePlainDecimal(value, volts) || volts > kMaxDeadband) {
        error = "invalid deadband '" + value + "' for --analog-deadband (0 to 10 volts)";
        return false;
      }
      parsed.AnalogDeadband = volts;
      continue;
    }
    // Combined flags such as -vh end here too, as -v and -h are matched whole.
    error = "unknown option '" + arg + "'";
    return false;
  }
  if (positional.empty()) {
    error = "no mount point given";
    return false;
  }
  if (positional.size() > 1) {
    error = "unexpected argument '" + positional[1] + "'";
    return false;
  }
  parsed.MountPoint = positional[0];
  if (!parsed.Tls &&
      (!parsed.CaFile.empty() || !parsed.CertFile.empty() || !parsed.KeyFile.empty())) {
    error = "--cafile, --cert and --key need an mqtts:// broker";
    return false;
  }
  if (parsed.CertFile.empty() != parsed.KeyFile.empty()) {
    error = parsed.CertFile.empty() ? "--key needs --cert" : "--cert needs --key";
    return false;
  }
  if (!parsed.PasswordFile.empty() && parsed.Username.empty()) {
    error = "--password-file needs --username";
    return false;
  }
  options = std::move(parsed);
  return true;
}

void ApplyHostDefaults(MqttOptions& options, std::string_view hostName) {
  // For the host name "rack1" the defaults are "rackfs/rack1" and "rackfs-mqtt-rack1". A broker
  // drops the older of two connections with the same client id, so bridges on hosts with equal
  // names need an id set by hand.
  if (options.Prefix.empty()) options.Prefix = "rackfs/" + std::string(hostName);
  if (options.ClientId.empty()) options.ClientId = "rackfs-mqtt-" + std::string(hostName);
}

std::string UsageLine() {
  return "Usage: rackfs-mqtt [options] <mountpoint>";
}

// The defaults and limits in this text are typed in, not taken from MqttOptions or the constants,
// so a change there has to be repeated here.
std::string HelpText() {
  return "rackfs-mqtt " + std::to_string(RACKFS_VERSION_MAJOR) + "." +
         std::to_string(RACKFS_VERSION_MINOR) + "." + std::to_string(RACKFS_VERSION_PATCH) + "\n" +
         UsageLine() +
         "\n"
         "Bridges the rackfs tree at <mountpoint> to an MQTT broker: the state of\n"
         "every channel is published (retained), commands on .../set topics are\n"
         "written to the channels' files.\n"
         "\n"
         "Options:\n"
         "  -b, --broker URI        mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT]\n"
         "                          (8883); default mqtt://localhost\n"
         "  --cafile FILE           CA certificates for mqtts:// (default: the system's)\n"
         "  --cert FILE, --key FILE a client certificate and its key for mqtts://\n"
         "  -u, --username NAME     user name at the broker\n"
         "  --password-file FILE    the password: the file's first line\n"
         "  -p, --prefix TOPIC      topic prefix (default rackfs/HOSTNAME)\n"
         "  -i, --client-id ID      client id (default rackfs-mqtt-HOSTNAME)\n"
         "  --analog-interval SECONDS\n"
         "                          how often analog channels are read (0.1 to 3600,\n"
         "                          default 1)\n"
         "  --analog-deadband VOLTS an analog input is published when it moved by more\n"
         "                          than this (default 0.01)\n"
         "  --home-assistant[=PREFIX]\n"
         "                          publish discovery configs under PREFIX (default\n"
         "                          homeassistant)\n"
         "  -v, --verbose           print each command applied\n"
         "  -h, --help              show this text and exit\n";
}

}  // namespace rackfs::mqtt
