// Figures of waiting for a change, through the mount on the simulated rack:
// the time from a level change in the simulated module to the wake-up of a
// poller (median and worst over a few hundred changes, at the default bus
// speed and at 100 kHz), the sampler's bus load per polled module, the
// transfers in a quiet second with nobody polling, and for 5,000 waiters on
// one module the time from a change to the last one's wake-up and the
// transfers meanwhile. A plain program: the figures come from a live mount,
// not from a loop Google Benchmark could repeat. Needs root and /dev/fuse.
//   poll_wake_bench [CHANGES [DAEMON]]
// DAEMON is another build's rackfs to compare (default: this build's).
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// Microseconds from each level change to the poller's wake-up.
std::vector<double> WakeLatencies(const rackfs::e2e::SimulatedRack& rack, const std::string& file,
                                  int changes) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  char buffer[64];
  if (!fd.Valid() || ::pread(fd.Get(), buffer, sizeof buffer, 0) < 0) return {};
  return rackfs::bench::ChangeToWake(rack, fd.Get(), changes, rackfs::bench::PollWake);
}

void Report(const char* label, std::vector<double> latencies, int changes) {
  if (latencies.empty()) {
    std::printf("%-28s no wake-up measured\n", label);
    return;
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("%-28s %zu/%d changes  median %6.2f ms  p99 %6.2f ms  worst %6.2f ms\n", label,
              latencies.size(), changes, latencies[latencies.size() / 2] / 1000.0,
              latencies[latencies.size() * 99 / 100] / 1000.0, latencies.back() / 1000.0);
}

// Many open files of one module waited on by poll(2), a hundred to a
// thread; for each change, the time to the last wake-up and the transfers
// the transcript gained until then.
void ManyWaiters(const rackfs::e2e::SimulatedRack& rack, const rackfs::e2e::Daemon& daemon,
                 const std::string& transcript, size_t waiters, int changes) {
  constexpr size_t kEach = 100;
  std::vector<UniqueFd> files;
  for (size_t i = 0; i < waiters; ++i) {
    files.emplace_back(
        ::open(daemon.Path("digital-input/1/channel/0/state.txt").c_str(), O_RDONLY | O_CLOEXEC));
    char buffer[8];
    if (!files.back().Valid() || ::pread(files.back().Get(), buffer, sizeof buffer, 0) < 0) {
      std::printf("%zu waiters: cannot open or read the files\n", waiters);
      return;
    }
  }
  std::vector<double> lastWake;
  std::vector<size_t> transfers;
  for (int change = 0; change < changes; ++change) {
    std::atomic<size_t> sleeping{0};
    std::atomic<size_t> woken{0};
    std::vector<std::thread> threads;
    for (size_t first = 0; first < waiters; first += kEach) {
      threads.emplace_back([&, first] {
        std::vector<pollfd> entries;
        for (size_t i = first; i < std::min(waiters, first + kEach); ++i) {
          entries.push_back({files[i].Get(), POLLPRI, 0});
        }
        ++sleeping;
        const Clock::time_point limit = Clock::now() + 30s;
        while (!entries.empty() && Clock::now() < limit) {
          if (::poll(entries.data(), entries.size(), 1000) <= 0) continue;
          std::erase_if(entries, [&](const pollfd& entry) {
            if ((entry.revents & POLLPRI) == 0) return false;
            ++woken;
            return true;
          });
        }
      });
    }
    // Every thread asleep in poll (each poll asks for all its files first).
    const Clock::time_point armLimit = Clock::now() + 60s;
    while (Clock::now() < armLimit) {
      size_t asleep = 0;
      for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (ReadFile(task.path().string() + "/wchan").find("poll") != std::string::npos) ++asleep;
      }
      if (sleeping == threads.size() && asleep >= threads.size()) break;
      std::this_thread::sleep_for(10ms);
    }
    const size_t before = LineCount(transcript);
    const Clock::time_point changed = Clock::now();
    static bool low = false;  // the line's level, across the calls
    low = !low;
    rack.Control(low ? "set-levels 1 0xFFFE\n" : "set-levels 1 0xFFFF\n");
    while (woken < waiters && Clock::now() < changed + 30s) std::this_thread::sleep_for(100us);
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - changed).count();
    transfers.push_back(LineCount(transcript) - before);
    for (std::thread& thread : threads) thread.join();
    if (woken < waiters) {
      std::printf("%zu waiters: only %zu woke\n", waiters, woken.load());
      return;
    }
    lastWake.push_back(took);
    // Seen: each file's next poll waits again.
    char buffer[8];
    for (const UniqueFd& file : files) ::pread(file.Get(), buffer, sizeof buffer, 0);
  }
  std::sort(lastWake.begin(), lastWake.end());
  std::sort(transfers.begin(), transfers.end());
  std::printf(
      "%zu waiters, %d changes: last wake median %8.2f ms worst %8.2f ms;"
      " transfers median %zu worst %zu\n",
      waiters, changes, lastWake[lastWake.size() / 2], lastWake.back(),
      transfers[transfers.size() / 2], transfers.back());
}

// Transfers the transcript gains over one second.
size_t TransfersInASecond(const std::string& transcript) {
  const size_t before = LineCount(transcript);
  std::this_thread::sleep_for(1s);
  return LineCount(transcript) - before;
}

}  // namespace

int main(int argc, char** argv) {
  const int changes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const std::string binary = argc > 2 ? argv[2] : RACKFS_BINARY;
  // Its mounts stay out of the machine's namespace.
  rackfs::testing_support::EnterPrivateMountNamespace();
  if (!rackfs::e2e::CanMount()) {
    std::fprintf(stderr, "poll_wake_bench: needs root and /dev/fuse\n");
    return 1;
  }
  const std::string dir = rackfs::testing_support::MakeTempDir("rackfs-poll-bench");
  const std::string transcript = dir + "/transcript";
  int status = 0;
  {
    rackfs::e2e::SimulatedRack rack(
        dir, {"-m", "digital-input 0", "-m", "digital-input 1", "-t", transcript});
    rackfs::e2e::Daemon daemon(dir, rack, "mnt", {}, binary);
    if (!rack.Started() || !daemon.WaitCreated()) {
      std::fprintf(stderr, "poll_wake_bench: the rack or the daemon did not start\n");
      status = 1;
    } else {
      std::printf("daemon %s\n", binary.c_str());
      std::printf("transfers in a quiet second, nobody polling: %zu\n",
                  TransfersInASecond(transcript));
      {
        UniqueFd a(::open(daemon.Path("digital-input/0/state.txt").c_str(), O_RDONLY));
        pollfd entry{a.Get(), POLLPRI, 0};
        ::poll(&entry, 1, 20);
        std::printf("transfers per second, one polled module: %zu\n",
                    TransfersInASecond(transcript));
        UniqueFd b(::open(daemon.Path("digital-input/1/state.txt").c_str(), O_RDONLY));
        entry.fd = b.Get();
        ::poll(&entry, 1, 20);
        std::printf("transfers per second, two polled modules: %zu\n",
                    TransfersInASecond(transcript));
      }
      std::this_thread::sleep_for(200ms);
      std::printf("transfers in a quiet second, files closed: %zu\n",
                  TransfersInASecond(transcript));

      const std::string file = daemon.Path("digital-input/0/channel/0/state.txt");
      Report("wake-up, no bus delay", WakeLatencies(rack, file, changes), changes);
      rack.Control("bus-speed 100000\n");
      Report("wake-up, bus at 100 kHz", WakeLatencies(rack, file, changes), changes);
      rack.Control("bus-speed 0\n");

      rlimit files{};
      ::getrlimit(RLIMIT_NOFILE, &files);
      files.rlim_cur = files.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &files);
      for (const size_t waiters : {100, 1000, 5000}) {
        if (files.rlim_cur < waiters + 64) continue;
        ManyWaiters(rack, daemon, transcript, waiters, 5);
      }
    }
  }
  std::filesystem::remove_all(dir);
  return status;
}
