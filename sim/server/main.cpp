// rackfs-sim: serves a simulated rack as i2c-dev device files through a
// FUSE mount, for machines without I2C hardware.
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/console.h"
#include "sim/server/device_filesystem.h"
#include "sim/server/fuse_server.h"
#include "sim/server/server_options.h"
#include "sim/server/stale_mount.h"
#include "sim/server/text_scan.h"
#include "sim/server/transcript_file.h"

namespace rackfs::sim {
namespace {

// Hands the text to the printer line by line, without the newlines. Text that ends in a newline
// gives no extra empty line, as nothing is left by then, while an empty line in the middle is
// still printed.
void PrintLines(const std::string& text, void (*print)(std::string_view)) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    print(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
}

std::string RackSummary(const RackDescription& rack) {
  std::string summary = "Rack:";
  if (rack.Modules().empty()) summary += " empty";
  for (const ModulePlacement& module : rack.Modules()) {
    // The colon is the last character only before the first module, so that one gets a space and
    // later ones a comma, as in "Rack: digital-output 0, digital-output 1."
    summary += (summary.back() == ':' ? " " : ", ") + std::string(KindWord(module.Kind)) + " " +
               std::to_string(module.Index);
  }
  return summary + ".";
}

int Serve(const ServerOptions& options) {
  const std::string mountPoint = AbsoluteMountPath(options.MountPoint);
  // Declared before the rack: the rack's sink refers to it.
  std::optional<TranscriptFile> transcript;
  if (options.TranscriptPath) transcript.emplace(*options.TranscriptPath);

  const auto rack = options.Rack.Build(options.BusHertz);
  // Nothing here reads the transcript back: kept in memory it would grow
  // with every transfer for as long as the server runs. With -t it goes to
  // its file as it happens, one line each, and nothing of it stays behind.
  rack->KeepTranscript(false);
  if (transcript) {
    rack->SetTranscriptSink(
        [&transcript](const TranscriptEntry& entry) { transcript->Record(entry); });
  }

  // Cleared before anything looks at the directory: a dead mount answers
  // every look with ENOTCONN.
  if (ClearStaleMount(mountPoint)) Console::Out("Cleared a stale mount at " + mountPoint + ".");
  std::filesystem::create_directories(mountPoint);

  DeviceFilesystem filesystem(*rack, {options.Verbose});
  FuseServer server(DeviceFilesystem::Operations(), &filesystem);
  server.Mount(mountPoint);
  Console::Out(RackSummary(options.Rack));
  Console::Out("Serving i2c-1, i2c-2 and i2c-3 at " + mountPoint + ".");
  const int result = server.Serve();
  server.Unmount();
  rack->SetTranscriptSink({});
  Console::Out("Unmounted " + mountPoint + ".");
  if (result < 0) {
    Console::Err("rackfs-sim: the session ended with an error: " +
                 std::string(std::strerror(-result)));
    return 1;
  }
  return 0;
}

// Maps the outcome to an exit status: 2 with the usage text for a command line that cannot be
// taken, 1 for an exception while serving, otherwise what Serve returns. Help that was asked for
// goes to standard output and counts as success.
int Main(const std::vector<std::string>& args) {
  ServerOptions options;
  try {
    options = ParseServerOptions(args);
  } catch (const InputError& error) {
    Console::Err(std::string("rackfs-sim: ") + error.what());
    PrintLines(ServerUsage(), &Console::Err);
    return 2;
  }
  if (options.Help) {
    PrintLines(ServerUsage(), &Console::Out);
    return 0;
  }
  try {
    return Serve(options);
  } catch (const std::exception& error) {
    Console::Err(std::string("rackfs-sim: ") + error.what());
    return 1;
  }
}

}  // namespace
}  // namespace rackfs::sim

int main(int argc, char** argv) {
  return rackfs::sim::Main(std::vector<std::string>(argv + 1, argv + argc));
}
