/*
 * Checks how the MQTT command line becomes an MqttOptions, and the two validators for broker
 * addresses and topic prefixes. Parsing fills an options object and an error text and reports
 * success as a bool; the Parse helper wraps this for command lines that must be accepted. Defaults
 * that depend on the host name are applied in a separate step after parsing. Tables of cases pin
 * the limits of each value and the spellings that are refused.
 */
#include "mqtt_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rackfs::mqtt {
namespace {

// A refused command line marks the test as failed but does not stop it, so the caller still gets
// an options object to look at.
MqttOptions Parse(std::vector<std::string> args) {
  MqttOptions options;
  std::string error;
  EXPECT_TRUE(TryParseMqttOptions(args, options, error)) << error;
  return options;
}

TEST(MqttOptionsTest, BrokerUris) {
  // Host, Port and Tls are compared for valid addresses alone; in refused rows they are fillers.
  struct Case {
    const char* Uri;
    bool Valid;
    const char* Host;
    int Port;
    bool Tls;
  };
  // Without a port the scheme decides: 1883 for mqtt, 8883 for mqtts. An IPv6 address needs
  // brackets, which are stripped from the host, so "[::1]:8884" gives "::1" and 8884. Ports run
  // from 1 to 65535 in plain digits, and the scheme must be in lower case.
  const Case cases[] = {
      {"mqtt://localhost", true, "localhost", 1883, false},
      {"mqtts://broker.plant", true, "broker.plant", 8883, true},
      {"mqtt://10.0.0.2:1884", true, "10.0.0.2", 1884, false},
      {"mqtts://[::1]:8884", true, "::1", 8884, true},
      {"mqtt://[::1]", true, "::1", 1883, false},
      {"mqtt://h:65535", true, "h", 65535, false},
      {"mqtt://h:65536", false, "", 0, false},
      {"mqtt://h:0", false, "", 0, false},
      {"mqtt://h:", false, "", 0, false},
      {"mqtt://h:+1", false, "", 0, false},
      {"mqtt://", false, "", 0, false},
      {"mqtt://h/path", false, "", 0, false},
      {"mqtt://user@h", false, "", 0, false},
      {"tcp://h", false, "", 0, false},
      {"MQTT://h", false, "", 0, false},
      {"mqtt://[::1", false, "", 0, false},
      {"mqtt://::1", false, "", 0, false},
  };
  for (const Case& c : cases) {
    std::string host;
    int port = 0;
    bool tls = false;
    EXPECT_EQ(TryParseBrokerUri(c.Uri, host, port, tls), c.Valid) << c.Uri;
    if (!c.Valid) continue;
    EXPECT_EQ(host, c.Host) << c.Uri;
    EXPECT_EQ(port, c.Port) << c.Uri;
    EXPECT_EQ(tls, c.Tls) << c.Uri;
  }
}

TEST(MqttOptionsTest, TopicPrefixes) {
  // Blanks inside a level are allowed, as in "hall 2".
  for (const char* good : {"rackfs/board1", "a", "plant/hall 2/rack"}) {
    EXPECT_TRUE(IsValidTopicPrefix(good)) << good;
  }
  // Refused are empty levels, whether leading, trailing or in the middle, the MQTT wildcards + and
  // #, and control characters.
  for (const char* bad : {"", "/a", "a/", "a//b", "a/+/b", "a/#", "a\nb"}) {
    EXPECT_FALSE(IsValidTopicPrefix(bad)) << bad;
  }
}

TEST(MqttOptionsTest, EverySpellingOfAValueAndTheDefaults) {
  const MqttOptions defaults = Parse({"/run/rackfs/io"});
  EXPECT_EQ(defaults.Host, "localhost");
  EXPECT_EQ(defaults.Port, 1883);
  EXPECT_DOUBLE_EQ(defaults.AnalogInterval, 1.0);
  EXPECT_DOUBLE_EQ(defaults.AnalogDeadband, 0.01);
  EXPECT_FALSE(defaults.DiscoveryPrefix);
  // The copy gets its prefix and client id from the host name here, not while parsing.
  MqttOptions withHost = defaults;
  ApplyHostDefaults(withHost, "board7");
  EXPECT_EQ(withHost.Prefix, "rackfs/board7");
  EXPECT_EQ(withHost.ClientId, "rackfs-mqtt-board7");

  // Short and long options take their value attached or as the next argument, and options may also
  // follow the mount point.
  for (const auto& args : std::vector<std::vector<std::string>>{{"-p", "x/y", "/m"},
                                                                {"-px/y", "/m"},
                                                                {"--prefix", "x/y", "/m"},
                                                                {"--prefix=x/y", "/m"},
                                                                {"/m", "--prefix=x/y"}}) {
    const MqttOptions options = Parse(args);
    EXPECT_EQ(options.Prefix, "x/y");
    EXPECT_EQ(options.MountPoint, "/m");
  }
  // The value of this option is optional and counts only after "=". In the first call "/m" is
  // therefore the mount point, and the prefix falls back to its default.
  EXPECT_EQ(*Parse({"--home-assistant", "/m"}).DiscoveryPrefix, "homeassistant");
  EXPECT_EQ(*Parse({"--home-assistant=ha", "/m"}).DiscoveryPrefix, "ha");
  // "--" ends the options: a mount point may start with a dash.
  EXPECT_EQ(Parse({"--", "-dir"}).MountPoint, "-dir");
  // The interval of 3600 and the deadband of 0 are accepted limits. Port 8883 comes from the mqtts
  // scheme alone.
  const MqttOptions given =
      Parse({"--analog-interval", "3600", "--analog-deadband", "0", "-b", "mqtts://h", "--cert",
             "c", "--key", "k", "-u", "me", "--password-file", "pw", "-v", "/m"});
  EXPECT_DOUBLE_EQ(given.AnalogInterval, 3600);
  EXPECT_DOUBLE_EQ(given.AnalogDeadband, 0);
  EXPECT_TRUE(given.Tls);
  EXPECT_EQ(given.Port, 8883);
  EXPECT_TRUE(given.Verbose);
  // The service's empty settings: no user name, no password file.
  const MqttOptions none = Parse({"--username=", "--password-file=", "/m"});
  EXPECT_EQ(none.Username, "");
  EXPECT_EQ(none.PasswordFile, "");
}

TEST(MqttOptionsTest, ValuesOutOfRange) {
  // "1e1" would be 10 and in range, so it is the exponent that is refused. An empty --cafile is an
  // error, unlike an empty user name, and --key needs --cert beside it.
  const std::vector<std::vector<std::string>> cases = {
      {"--analog-interval", "0.09", "/m"},
      {"--analog-interval", "3600.1", "/m"},
      {"--analog-interval", "1e1", "/m"},
      {"--analog-interval", "-1", "/m"},
      {"--analog-deadband", "10.5", "/m"},
      {"--analog-deadband", "nan", "/m"},
      {"-i", "", "/m"},
      {"--cafile=", "-b", "mqtts://h", "/m"},
      {"--key", "k", "-b", "mqtts://h", "/m"},
  };
  for (const auto& args : cases) {
    MqttOptions options;
    std::string error;
    EXPECT_FALSE(TryParseMqttOptions(args, options, error)) << args[0] << " " << args[1];
    // A refusal must come with a reason to show the user.
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace rackfs::mqtt
