#include "app/entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/channel_names.h"
#include "app/command_line.h"
#include "app/count_stop.h"
#include "app/directory.h"
#include "app/interrupt_dispatcher.h"
#include "app/mount_lifecycle.h"
#include "app/mount_table.h"
#include "app/safe_stop.h"
#include "app/session_start.h"
#include "app/stale_mount.h"
#include "app/version_text.h"
#include "channels/channel_inputs.h"
#include "channels/channel_safe_state.h"
#include "common/console.h"
#include "common/plain_decimal.h"
#include "fs/count_keeper.h"
#include "fs/fuse_operations.h"
#include "fs/rack_filesystem.h"
#include "fs/rack_inputs.h"
#include "fuse/argv.h"
#include "fuse/libfuse.h"
#include "fuse/session.h"
#include "fuse/session_end.h"
#include "fuse/timespec.h"
#include "modules/discovery.h"

namespace rackfs {

bool CreateMountpointDirectory(const std::string& path, std::string& reason) {
  if (IsDirectory(path)) return true;
  if (path.empty()) {
    reason = std::strerror(ENOENT);
    return false;
  }
  // Create each missing component from the top down.
  size_t end = 0;
  while (end != std::string::npos) {
    end = path.find('/', end + 1);
    const std::string prefix = path.substr(0, end);
    if (prefix.empty() || IsDirectory(prefix)) continue;
    if (::mkdir(prefix.c_str(), 0777) != 0 && !(errno == EEXIST && IsDirectory(prefix))) {
      // A file in the way of a parent means the path cannot be a directory.
      const int error = errno == EEXIST && end != std::string::npos ? ENOTDIR : errno;
      reason = std::strerror(error);
      return false;
    }
  }
  return true;
}

namespace {

// The status of a daemon stopped by SIGTERM or SIGHUP, as libfuse's own
// stop answers.
constexpr int kStoppedStatus = 8;

std::atomic<bool> stopRequested{false};

// Each stop path first sets the outputs safe when asked to (a no-op
// otherwise, and before the modules are there).
void Interrupt() {
  SaveCountsOnStop();
  SetOutputsSafeOnStop();
  UnmountRegistered();
}

// SIGTERM or SIGHUP, at any moment of the process.
void Stop() {
  stopRequested.store(true);
  SaveCountsOnStop();
  SetOutputsSafeOnStop();
  OwnMount& own = ProcessUnmountRecord().Mount;
  // Before libfuse is called nothing of ours can be mounted; it is not
  // called while this decides.
  own.WithPhase([](OwnMount::Phase phase) {
    if (phase == OwnMount::Phase::BeforeSession) std::_Exit(kStoppedStatus);
  });
  // Our mount removed (once libfuse has made it, when it is mounting now),
  // the process ends at once: libfuse's own unmount would go by the path,
  // which may lead to something else by then.
  if (UnmountRegistered()) std::_Exit(kStoppedStatus);
  // Nothing of ours removed here (not mounted, covered by another mount, no
  // permission, or the interrupt path is at it): the session ends, and
  // libfuse unmounts as it does.
  do {
    LibFuse::RequestSessionEnd();
  } while (!own.WaitForSessionEnd(std::chrono::milliseconds(100)));
}

}  // namespace

int Main(int argc, char** argv) {
  // The stop and interrupt signals are the daemon's from the first instant,
  // before any other thread starts.
  InstallSignalHandlers(Interrupt, Stop);
  const std::string programName = ProgramNameFrom(argc > 0 && argv[0] ? argv[0] : "");
  const std::string version = GetVersionString();

  // Every directory reports the time the daemon started.
  const timespec startTime = Timespec::FromUtcNow();
  UnmountRecord& unmount = ProcessUnmountRecord();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  CommandLine commandLine;
  bool verbose = false;
  if (!TryParseArgs(args, commandLine, verbose)) {
    PrintUsage(programName, version);
    return 1;
  }
  if (commandLine.Help) {
    PrintHelp(programName, version);
    return 0;
  }
  const std::string& mountPoint = commandLine.Mountpoint;
  unmount.Verbose = verbose;

  if (verbose) {
    Console::Out("Mountpoint: " + mountPoint);
    Console::Out("I2C1 bus: " + commandLine.AnalogBus);
    Console::Out("I2C2 bus: " + commandLine.DigitalInputBus);
    Console::Out("I2C3 bus: " + commandLine.DigitalOutputBus);
    if (!commandLine.Channels.empty()) Console::Out("Channels: " + commandLine.Channels);
  }

  // A faulty table ends the start before anything is touched.
  ChannelTable channels;
  const bool named = !commandLine.Channels.empty();
  if (std::string error; named && !TryLoadChannelTable(commandLine.Channels, channels, error)) {
    Console::Err(error);
    return 1;
  }

  // A mount point must not be made anew in place of our own dead mount, nor
  // stacked on it.
  const std::string mountType = "fuse." + programName;
  ClearStaleMount(mountPoint, mountType);
  if (std::string reason; !CreateMountpointDirectory(mountPoint, reason)) {
    Console::Err("Failed to create mountpoint directory '" + mountPoint + "': " + reason);
    return 1;
  }

  RegisterUnmountHandlers(unmount, mountPoint);
  // libfuse changes the working directory to / once it starts, so the mount
  // point is resolved now, as libfuse resolves it.
  const std::string resolved = AbsoluteMountPoint(mountPoint);
  MountNotice notice;
  notice.Start(mountPoint, resolved, verbose);

  std::vector<std::string> fuseArgs{programName, "-f"};
  if (::getuid() == 0) {
    fuseArgs.emplace_back("-o");
    fuseArgs.emplace_back("allow_other");
  }
  fuseArgs.push_back(mountPoint);
  Argv fuseArgv = Argv::FromStrings(fuseArgs);

  ModuleTables modules;
  try {
    InitializeModules(modules, commandLine.AnalogBus, commandLine.DigitalInputBus,
                      commandLine.DigitalOutputBus, verbose);
  } catch (const std::exception& e) {
    Console::Err(e.what());
    return 1;
  }
  if (named) ReportUnansweredNames(channels, modules);
  RackFilesystem filesystem(modules, startTime, named ? &channels : nullptr);
  // Everything off and 0 V, but for the table's safe= values.
  const SafeState safe = named ? SafeStateFromTable(channels) : SafeState{};
  std::optional<OutputWatchdog> watchdog;
  if (commandLine.WatchdogSeconds) {
    const std::chrono::duration<double> seconds(*commandLine.WatchdogSeconds);
    watchdog.emplace(modules, safe, std::chrono::duration_cast<std::chrono::nanoseconds>(seconds),
                     ShortestText(*commandLine.WatchdogSeconds));
    filesystem.Watchdog = &*watchdog;
  }
  // Debounce, counts and events: only where the table or --events ask.
  const InputSettings inputSettings = named ? InputSettingsFromTable(channels) : InputSettings{};
  std::optional<RackInputs> inputs;
  if (commandLine.Events || inputSettings.AnyKept()) {
    inputs.emplace(modules, filesystem.Watch.Sampling(), inputSettings, commandLine.Events);
    filesystem.Watch.SetInputs(&*inputs);
  }
  std::optional<CountKeeper> counts;
  if (inputs && inputSettings.AnyCounted() && !commandLine.StateDirectory.empty()) {
    // The unit's state directory is there; one given by hand may not be yet.
    ::mkdir(commandLine.StateDirectory.c_str(), 0755);
    counts.emplace(inputs->Counts(), CountStateFile(commandLine.StateDirectory));
    counts->Load();
    ArmCountSave(*counts);
    counts->Start();
  }
  ServedFilesystem served(filesystem);
  // No client's write, queued behind its module, may follow the safe state.
  if (commandLine.SafeOnStop) ArmSafeStop(modules, safe, [&served] { served.Queues.Close(); });

  fuse_lowlevel_ops operations{};
  BindOperations(operations);

  LibFuse::InstallLogFilter();
  unmount.Mount.Prepare(resolved, mountType);
  FuseSession session;
  FuseSession::Hooks hooks;
  hooks.Mounted = [&filesystem] {
    MountInPlace();
    StartWatchdog(filesystem);
  };
  // No module answers a request once the loop is over.
  hooks.LoopEnded = [&served, &inputs] {
    // Readers parked on an events file get the end of their stream.
    if (inputs) inputs->CloseStreams();
    served.Queues.Close();
  };
  LibFuse::AdoptSession(&session);
  const int result = session.Run(fuseArgv, operations, &served, hooks);
  LibFuse::AdoptSession(nullptr);
  // No look at a module reaches the inputs once they go, however the
  // session ended.
  filesystem.Watch.Stop();
  unmount.Mount.EndSession();
  if (watchdog) watchdog->Stop();
  SetOutputsSafeOnStop();
  notice.Stop();

  UnmountIfNeeded(unmount);
  // An unmount that a signal path has begun ends the session too; let it
  // report and its signal take effect before the process exits.
  WaitForInterruptHandling();
  SaveCountsOnStop();
  DisarmCountSave();
  DisarmSafeStop();
  return stopRequested.load() ? kStoppedStatus : result;
}

}  // namespace rackfs
