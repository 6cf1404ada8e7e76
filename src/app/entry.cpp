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
#include "app/service_notify.h"
#include "app/session_liveness.h"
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
#include "modules/errors.h"
#include "modules/rack_buses.h"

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

// The status of a stop that ends the process: its own when --safe-on-stop
// could not set every output (a module unplugged), so that whoever runs the
// daemon sees it and can set the outputs by other means.
int StopStatus(int status) {
  const bool stopped = status == 0 || status == kStoppedStatus;
  return stopped && !SafeStopSucceeded() ? kSafeStopFailedStatus : status;
}

// Ends the process at once, skipping the exit handlers, once the lines
// printed so far are out.
[[noreturn]] void ExitStopped(int status) {
  Console::Drain();
  std::_Exit(status);
}

// Each stop path first tells the service manager, then sets the outputs
// safe when asked to (a no-op otherwise, and before the modules are there).
// The signal ends the process after the interrupt path returns, so its
// lines go out first.
void Interrupt() {
  ServiceNotify::Send("STOPPING=1");
  SaveCountsOnStop();
  SetOutputsSafeOnStop();
  UnmountRegistered();
  Console::Drain();
}

// SIGTERM or SIGHUP, at any moment of the process.
void Stop() {
  stopRequested.store(true);
  ServiceNotify::Send("STOPPING=1");
  SaveCountsOnStop();
  SetOutputsSafeOnStop();
  OwnMount& own = ProcessUnmountRecord().Mount;
  // Before libfuse is called nothing of ours can be mounted; it is not
  // called while this decides.
  own.WithPhase([](OwnMount::Phase phase) {
    if (phase == OwnMount::Phase::BeforeSession) ExitStopped(kStoppedStatus);
  });
  // Our mount removed (once libfuse has made it, when it is mounting now),
  // the process ends at once: libfuse's own unmount would go by the path,
  // which may lead to something else by then.
  if (UnmountRegistered()) ExitStopped(StopStatus(kStoppedStatus));
  // Nothing of ours removed here (not mounted, covered by another mount, no
  // permission, or the interrupt path is at it): the session ends, and
  // libfuse unmounts as it does.
  do {
    LibFuse::RequestSessionEnd();
  } while (!own.WaitForSessionEnd(std::chrono::milliseconds(100)));
}

// --- The phases of Main, in their order. ---------------------------------
// Each phase may end the start with an exit status; nothing of a later
// phase has been done then.

struct Start {
  std::string ProgramName;
  CommandLine Options;
  bool Verbose = false;
  ChannelTable Channels;
  bool Named = false;
  RackBuses Buses;
  std::string BusFault;   // why the buses could not be taken, to be reported
  std::string MountType;  // "fuse." and the program name
  std::string Resolved;   // the mount point as libfuse resolves it
};

// The command line alone: usage (1) or help (0), or on with the options.
std::optional<int> ReadCommandLine(int argc, char** argv, Start& start) {
  start.ProgramName = ProgramNameFrom(argc > 0 && argv[0] ? argv[0] : "");
  const std::string version = GetVersionString();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (std::string problem; !TryParseArgs(args, start.Options, start.Verbose, problem)) {
    // The fault of an option with a value comes first; the usage lines
    // follow as they always do.
    if (!problem.empty()) Console::Err(start.ProgramName + ": " + problem);
    PrintUsage(start.ProgramName, version);
    return 1;
  }
  if (start.Options.Help) {
    PrintHelp(start.ProgramName, version);
    return 0;
  }
  return std::nullopt;
}

// -v: the command line as understood, before anything is touched.
void EchoSettings(const Start& start) {
  if (!start.Verbose) return;
  const CommandLine& o = start.Options;
  Console::Out("Mountpoint: " + o.Mountpoint);
  Console::Out("I2C1 bus: " + o.AnalogBus);
  Console::Out("I2C2 bus: " + o.DigitalInputBus);
  Console::Out("I2C3 bus: " + o.DigitalOutputBus);
  if (!o.Channels.empty()) Console::Out("Channels: " + o.Channels);
  if (o.WatchdogSeconds) Console::Out("Watchdog: " + ShortestText(*o.WatchdogSeconds) + " s");
  if (o.SafeOnStop) Console::Out("Safe on stop: yes");
}

// A faulty table ends the start before anything is touched.
std::optional<int> LoadChannels(Start& start) {
  start.Named = !start.Options.Channels.empty();
  if (std::string error;
      start.Named && !TryLoadChannelTable(start.Options.Channels, start.Channels, error)) {
    Console::Err(error);
    return 1;
  }
  return std::nullopt;
}

// The rack is this daemon's alone before the mount point is looked at: a
// second daemon on the same buses must not clear, create or mount anything.
// A fault of the settings themselves (a bus that cannot be opened, one
// device for two buses) is reported where a bus that cannot be opened
// always was, once the mount point is prepared.
std::optional<int> TakeTheBuses(Start& start) {
  const CommandLine& o = start.Options;
  try {
    start.Buses = OpenRackBuses({o.AnalogBus, o.DigitalInputBus, o.DigitalOutputBus});
  } catch (const BusError& e) {
    if (e.Errno() != EWOULDBLOCK) {
      start.BusFault = e.what();
      return std::nullopt;
    }
    Console::Err(e.what());
    return 1;
  }
  return std::nullopt;
}

// A mount point must not be made anew in place of our own dead mount, nor
// stacked on it; from the registration on, every way out unmounts.
std::optional<int> PrepareMountPoint(Start& start, UnmountRecord& unmount) {
  const std::string& mountPoint = start.Options.Mountpoint;
  start.MountType = "fuse." + start.ProgramName;
  ClearStaleMount(mountPoint, start.MountType);
  if (std::string reason; !CreateMountpointDirectory(mountPoint, reason)) {
    Console::Err("Failed to create mountpoint directory '" + mountPoint + "': " + reason);
    return 1;
  }
  RegisterUnmountHandlers(unmount, mountPoint);
  // libfuse changes the working directory to / once it starts, so the mount
  // point is resolved now, as libfuse resolves it.
  start.Resolved = AbsoluteMountPoint(mountPoint);
  return std::nullopt;
}

// Every position probed once, on the buses already held; or the fault that
// kept them from being taken.
std::optional<int> Discover(Start& start, ModuleTables& modules) {
  if (!start.BusFault.empty()) {
    Console::Err(start.BusFault);
    return 1;
  }
  using enum BusRole;
  auto take = [&](BusRole role) { return std::move(start.Buses[static_cast<size_t>(role)]); };
  InitializeModules(modules, take(Analog), take(DigitalInput), take(DigitalOutput), start.Verbose);
  if (start.Named) ReportUnansweredNames(start.Channels, modules);
  return std::nullopt;
}

// The service manager's status line: what the tree holds.
std::string ModulesStatus(const ModuleTables& modules, const std::string& mountPoint) {
  std::string found;
  for (const ModuleKindInfo& kind : kModuleKinds) {
    std::string indices;
    for (int32_t index = 0; index < kModulesPerKind; ++index) {
      if (modules.IsAvailable(kind.Kind, index)) indices += " " + std::to_string(index);
    }
    if (indices.empty()) continue;
    found += (found.empty() ? "" : ", ") + std::string(kind.DirectoryName) + indices;
  }
  return "Serving " + mountPoint + ": " + (found.empty() ? "no module answered" : found);
}

std::vector<std::string> FuseArguments(const Start& start) {
  std::vector<std::string> fuseArgs{start.ProgramName, "-f"};
  if (::getuid() == 0) {
    fuseArgs.emplace_back("-o");
    fuseArgs.emplace_back("allow_other");
  }
  fuseArgs.push_back(start.Options.Mountpoint);
  return fuseArgs;
}

}  // namespace

int Main(int argc, char** argv) {
  // The stop and interrupt signals are the daemon's from the first instant,
  // before any other thread starts.
  InstallSignalHandlers(Interrupt, Stop);
  // No line waits for the reader of the console; started before any exit
  // handler is added, so that its drain at exit comes after theirs.
  Console::StartWriter();
  // Every directory reports the time the daemon started.
  const timespec startTime = Timespec::FromUtcNow();
  UnmountRecord& unmount = ProcessUnmountRecord();

  Start start;
  if (const auto status = ReadCommandLine(argc, argv, start)) return *status;
  unmount.Verbose = start.Verbose;
  EchoSettings(start);
  if (const auto status = LoadChannels(start)) return *status;
  if (const auto status = TakeTheBuses(start)) return *status;
  if (const auto status = PrepareMountPoint(start, unmount)) return *status;
  const std::string& mountPoint = start.Options.Mountpoint;
  Argv fuseArgv = Argv::FromStrings(FuseArguments(start));

  // The modules outlive everything that refers to them below.
  ModuleTables modules;
  if (const auto status = Discover(start, modules)) return *status;
  RackFilesystem filesystem(modules, startTime, start.Named ? &start.Channels : nullptr);
  // Everything off and 0 V, but for the table's safe= values.
  const SafeState safe = start.Named ? SafeStateFromTable(start.Channels) : SafeState{};
  std::optional<OutputWatchdog> watchdog;
  if (const std::optional<double> seconds = start.Options.WatchdogSeconds) {
    const std::chrono::duration<double> timeout(*seconds);
    watchdog.emplace(modules, safe, std::chrono::duration_cast<std::chrono::nanoseconds>(timeout),
                     ShortestText(*seconds));
    filesystem.Watchdog = &*watchdog;
  }
  // Debounce, counts and events: only where the table or --events ask.
  const InputSettings inputSettings =
      start.Named ? InputSettingsFromTable(start.Channels) : InputSettings{};
  const CommandLine& options = start.Options;
  std::optional<RackInputs> inputs;
  if (options.Events || inputSettings.AnyKept()) {
    inputs.emplace(modules, filesystem.Watch.Sampling(), inputSettings, options.Events);
    filesystem.Watch.SetInputs(&*inputs);
  }
  std::optional<CountKeeper> counts;
  if (inputs && inputSettings.AnyCounted() && !options.StateDirectory.empty()) {
    // The unit's state directory is there; one given by hand may not be yet.
    ::mkdir(options.StateDirectory.c_str(), 0755);
    counts.emplace(inputs->Counts(), CountStateFile(options.StateDirectory));
    counts->Load();
    ArmCountSave(*counts);
    counts->Start();
  }
  ServedFilesystem served(filesystem);
  // No client's write, queued behind its module, may follow the safe state.
  if (start.Options.SafeOnStop) {
    ArmSafeStop(modules, safe, [&served] { served.Queues.Close(); });
  }

  fuse_lowlevel_ops operations{};
  BindOperations(operations);
  LibFuse::InstallLogFilter();
  // The mount beneath is noted before libfuse mounts on top of it.
  unmount.Mount.Prepare(start.Resolved, start.MountType);
  // Asks its own session from a thread of its own; joined only once the
  // session is gone, when a request still waiting has been answered.
  SessionLiveness liveness;
  FuseSession session;
  FuseSession::Hooks hooks;
  hooks.Mounted = [&] {
    // Once ours is identified: the notice, the watchdog's count, and the
    // readiness that the first answer of the session proves.
    if (MountInPlace(start.Verbose)) {
      Console::Out("Created filesystem at " + mountPoint + ".");
    }
    StartWatchdog(filesystem);
    liveness.Start([&start] { return SessionAnswers(start.Resolved); },
                   ModulesStatus(modules, mountPoint));
  };
  // No module answers a request once the loop is over.
  hooks.LoopEnded = [&] {
    liveness.RequestStop();
    // Readers parked on an events file get the end of their stream.
    if (inputs) inputs->CloseStreams();
    served.Queues.Close();
  };
  // Never another mount removed, on top of ours or inside it.
  hooks.KeepMount = [&unmount] { return unmount.Mount.MustStay(); };
  LibFuse::AdoptSession(&session);
  const int result = session.Run(fuseArgv, operations, &served, hooks);
  LibFuse::AdoptSession(nullptr);
  // No look at a module reaches the inputs once they go, however the
  // session ended.
  filesystem.Watch.Stop();

  // Shutdown: no mount becomes ours any more, nothing writes an output but
  // the safe state, then the one unmount attempt.
  ServiceNotify::Send("STOPPING=1");
  unmount.Mount.EndSession();
  if (watchdog) watchdog->Stop();
  SetOutputsSafeOnStop();
  UnmountIfNeeded(unmount);
  // An unmount that a signal path has begun ends the session too; let it
  // report and its signal take effect before the process exits.
  WaitForInterruptHandling();
  SaveCountsOnStop();
  DisarmCountSave();
  DisarmSafeStop();
  return StopStatus(stopRequested.load() ? kStoppedStatus : result);
}

}  // namespace rackfs
