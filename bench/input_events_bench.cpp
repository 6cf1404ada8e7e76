// Figures of the inputs' continuous sampling, through the mount on the
// simulated rack: the delay from an input change to its line in the
// module's events.txt and to a poll waiter's wake (median and p99 over a
// few hundred changes, at random phases against the 10 ms sampling), and
// what keeping 8 input modules sampled for good costs: transfers and bus
// time per second at 100 kHz, and the daemon's CPU time against an idle
// daemon's. A plain program: the figures come from a live mount. Needs root
// and /dev/fuse.
//   input_events_bench [CHANGES]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "change_wakes.h"
#include "common/unique_fd.h"
#include "mounted_rack.h"
#include "private_mounts.h"
#include "text_files.h"

namespace {

using namespace std::chrono_literals;
using rackfs::UniqueFd;
using rackfs::bench::Clock;
using rackfs::bench::LineCount;
using rackfs::testing_support::ReadFile;

void Report(const char* label, std::vector<double> delays, int changes) {
  if (delays.empty()) {
    std::printf("%-34s nothing measured\n", label);
    return;
  }
  std::sort(delays.begin(), delays.end());
  std::printf("%-34s %zu/%d changes  median %6.2f ms  p99 %6.2f ms\n", label, delays.size(),
              changes, delays[delays.size() / 2] / 1000.0,
              delays[delays.size() * 99 / 100] / 1000.0);
}

// The process's user and system time, in seconds.
double CpuSeconds(pid_t pid) {
  std::istringstream stat(ReadFile("/proc/" + std::to_string(pid) + "/stat"));
  std::string field;
  // The name (field 2) has no spaces here; utime and stime are fields 14, 15.
  double utime = 0, stime = 0;
  for (int i = 1; i <= 15 && stat >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Load {
  double TransfersPerSecond;
  double CpuPercent;
};

Load Measure(pid_t daemon, const std::string& transcript, std::chrono::seconds span) {
  const size_t lines = LineCount(transcript);
  const double cpu = CpuSeconds(daemon);
  std::this_thread::sleep_for(span);
  const double seconds = std::chrono::duration<double>(span).count();
  return {static_cast<double>(LineCount(transcript) - lines) / seconds,
          (CpuSeconds(daemon) - cpu) / seconds * 100.0};
}

}  // namespace

int main(int argc, char** argv) {
  const int changes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  // Each figure shows as soon as it is measured.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Its mounts stay out of the machine's namespace.
  rackfs::testing_support::EnterPrivateMountNamespace();
  if (!rackfs::e2e::CanMount()) {
    std::fprintf(stderr, "input_events_bench: needs root and /dev/fuse\n");
    return 1;
  }
  const std::string dir = rackfs::testing_support::MakeTempDir("rackfs-input-bench");
  int status = 0;
  {
    // The delays, with the events files offered.
    rackfs::e2e::SimulatedRack rack(dir, {"-e", "-m", "digital-input 0"}, "bus-delays");
    rackfs::e2e::Daemon daemon(dir, rack, "mnt-delays", {"--events"});
    if (!rack.Started() || !daemon.WaitCreated()) {
      std::fprintf(stderr, "input_events_bench: the rack or the daemon did not start\n");
      return 1;
    }
    {
      UniqueFd events(::open(daemon.Path("digital-input/0/events.txt").c_str(), O_RDONLY));
      Report("change to its event line",
             rackfs::bench::ChangeToWake(rack, events.Get(), changes,
                                         [](int fd) -> std::optional<Clock::time_point> {
                                           char buffer[4096];
                                           if (::read(fd, buffer, sizeof buffer) <= 0) return {};
                                           return Clock::now();
                                         }),
             changes);
    }
    {
      const std::string file = daemon.Path("digital-input/0/channel/0/state.txt");
      UniqueFd polled(::open(file.c_str(), O_RDONLY));
      char buffer[64];
      ::pread(polled.Get(), buffer, sizeof buffer, 0);
      Report("change to a poll waiter's wake",
             rackfs::bench::ChangeToWake(rack, polled.Get(), changes, rackfs::bench::PollWake),
             changes);
    }
  }
  {
    // Eight input modules, each with a counted channel: sampled for good.
    const std::string transcript = dir + "/transcript";
    const std::string table = dir + "/channels";
    std::ofstream names(table);
    std::vector<std::string> options{"-e", "-t", transcript, "-s", "100000"};
    for (int module = 0; module < 8; ++module) {
      options.insert(options.end(), {"-m", "digital-input " + std::to_string(module)});
      names << "meter" << module << " digital-input/" << module << "/channel/0 count=rising\n";
    }
    names.close();
    rackfs::e2e::SimulatedRack idleRack(dir, options, "bus-idle");
    rackfs::e2e::Daemon idle(dir, idleRack, "mnt-idle");
    if (!idleRack.Started() || !idle.WaitCreated()) {
      std::fprintf(stderr, "input_events_bench: the idle daemon did not start\n");
      return 1;
    }
    const Load quiet = Measure(idle.Process().pid(), transcript, 5s);
    std::printf("idle daemon, 8 input modules:     %6.0f transfers/s  CPU %5.2f %%\n",
                quiet.TransfersPerSecond, quiet.CpuPercent);
  }
  {
    const std::string transcript = dir + "/transcript-counted";
    const std::string table = dir + "/channels";
    std::vector<std::string> options{"-e", "-t", transcript, "-s", "100000"};
    for (int module = 0; module < 8; ++module) {
      options.insert(options.end(), {"-m", "digital-input " + std::to_string(module)});
    }
    rackfs::e2e::SimulatedRack rack(dir, options, "bus-counted");
    rackfs::e2e::Daemon counted(dir, rack, "mnt-counted", {"-c", table});
    if (!rack.Started() || !counted.WaitCreated()) {
      std::fprintf(stderr, "input_events_bench: the counting daemon did not start\n");
      return 1;
    }
    const Load load = Measure(counted.Process().pid(), transcript, 5s);
    // A sample is one 2-byte read: a start, the address and two bytes with
    // their acknowledges, and a stop, at 100 kHz.
    const double busMicros = (1 + 9 * 3 + 1) * 10.0;
    std::printf(
        "8 modules sampled for good:       %6.0f transfers/s  CPU %5.2f %%  "
        "bus %.1f %% of the digital input bus at 100 kHz\n",
        load.TransfersPerSecond, load.CpuPercent,
        load.TransfersPerSecond * busMicros / 1e6 * 100.0);
  }
  std::filesystem::remove_all(dir);
  return status;
}
