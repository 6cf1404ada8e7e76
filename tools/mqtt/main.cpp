/*
 * Starts the MQTT bridge from the command line: it parses the options, reads the password and
 * checks the certificate files before anything connects, so mistakes end with a message and status
 * 1. The bridge then runs on the main thread, while a helper thread turns a stop signal into
 * RequestStop.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge.h"
#include "common/console.h"
#include "common/whole_file.h"
#include "mosquitto_client.h"
#include "mqtt_options.h"

namespace {

int UsageError(const std::string& error) {
  rackfs::Console::Err("rackfs-mqtt: " + error);
  rackfs::Console::Err(rackfs::mqtt::UsageLine());
  return 1;
}

std::string HostName() {
  char name[256] = {};
  // One byte less than the buffer, so a name cut short still ends in a zero.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace rackfs::mqtt;
  // Every thread starts with the stop signals blocked; one waits for them.
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stops, signal);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  MqttOptions options;
  if (std::string error; !TryParseMqttOptions(args, options, error)) return UsageError(error);
  if (options.Help) {
    const std::string help = HelpText();
    return ::write(STDOUT_FILENO, help.data(), help.size()) == static_cast<ssize_t>(help.size())
               ? 0
               : 1;
  }
  ApplyHostDefaults(options, HostName());
  std::optional<std::string> password;
  if (!options.PasswordFile.empty()) {
    std::string content;
    int error = 0;
    if (!rackfs::TryReadWholeFile(options.PasswordFile.c_str(), content, error)) {
      return UsageError("cannot read the password file '" + options.PasswordFile +
                        "': " + std::strerror(error));
    }
    // Only the first line counts, with or without a line end: "abc\r\n" gives "abc". An empty file
    // gives an empty password, which is not the same as none.
    password = content.substr(0, content.find('\n'));
    if (!password->empty() && password->back() == '\r') password->pop_back();
  }
  for (const std::string* file : {&options.CaFile, &options.CertFile, &options.KeyFile}) {
    if (!file->empty() && ::access(file->c_str(), R_OK) != 0) {
      return UsageError("cannot read '" + *file + "': " + std::strerror(errno));
    }
  }

  // Declared before the bridge and so destroyed after it.
  MosquittoLibrary library;
  Bridge bridge(std::move(options), HostName(), std::move(password));
  std::thread stopper([&bridge, stops] {
    int signal = 0;
    sigwait(&stops, &signal);
    bridge.RequestStop();
  });
  const int status = bridge.Run();
  // Run ends only after a stop was asked for, or with a fault: the waiter
  // is released either way.
  pthread_kill(stopper.native_handle(), SIGTERM);
  // The thread refers to `bridge`, so it must end first. If it had already taken a signal, the
  // extra SIGTERM stays blocked and does not end the process.
  stopper.join();
  return status;
}
