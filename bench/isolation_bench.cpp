// Figures of one client hurting the others, through the mount on the
// simulated rack: with N readers of one slow module (an analog input, 35 ms
// per conversion) other clients' latency of a stat (a fresh spelling, so the
// daemon answers it), a listing and a read of a digital module, median and
// worst, for N = 1, 16, 64 and 256; then the same with 24 readers of a
// module whose every request takes 200 ms; then, with digital input 0
// slowed to a second a transfer and four waiters polling it, a waiter on
// digital input 1 (the same bus) from its input's change to its wake, a
// fresh read of digital input 1, and, with a reader at the slowed module all
// the time, a write to digital output 0 (another bus). A plain program: the
// figures come from a live mount. Needs root and /dev/fuse.
//   isolation_bench [DAEMON [SAMPLES]]
// DAEMON is another build's rackfs to compare (default: this build's).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client_load.h"
#include "common/unique_fd.h"
#include "mounted_rack.h"
#include "private_mounts.h"

namespace {

using rackfs::e2e::Latencies;

void Print(const char* label, const Latencies& latencies) {
  std::printf("  %-5s median %8.2f ms  worst %8.2f ms  (%zu)\n", label, latencies.Median(),
              latencies.Worst(), latencies.Milliseconds.size());
}

void Measure(const rackfs::e2e::Daemon& daemon, const std::string& flooded, size_t readers,
             int samples, const char* what) {
  rackfs::e2e::ReaderFlood flood(daemon.Path(flooded), readers);
  rackfs::testing_support::WaitUntil([&] { return flood.Reads() > 0; }, std::chrono::seconds(30));
  const rackfs::e2e::OtherClients others = rackfs::e2e::MeasureOtherClients(
      daemon.MountPoint(), "digital-input/1/channel/3/state.txt", "analog-input/1/channel/2",
      "digital-input/0/state.txt", samples);
  flood.Stop();
  std::printf("%zu readers of %s:\n", readers, what);
  Print("stat", others.Stat);
  Print("ls", others.List);
  Print("read", others.Read);
}

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Latencies Sorted(std::vector<double> milliseconds) {
  std::sort(milliseconds.begin(), milliseconds.end());
  return Latencies{std::move(milliseconds)};
}

ssize_t ReadAt(int fd) {
  char buffer[64];
  return ::pread(fd, buffer, sizeof buffer, 0);
}

void MeasureSlowedNeighbours(const rackfs::e2e::SimulatedRack& rack,
                             const rackfs::e2e::Daemon& daemon, int samples) {
  using namespace std::chrono_literals;
  std::mt19937 random(2024);
  std::uniform_int_distribution<int> phase(0, 2000);  // across a transfer and a pause

  rack.Control("slow 2 0x20 1000\n");
  std::vector<rackfs::UniqueFd> slowed;
  for (const char* file :
       {"digital-input/0/state.txt", "digital-input/0/state.bin",
        "digital-input/0/channel/0/state.txt", "digital-input/0/channel/3/state.bin"}) {
    slowed.emplace_back(::open(daemon.Path(file).c_str(), O_RDONLY | O_CLOEXEC));
    ReadAt(slowed.back().Get());
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> waiters;
  for (const rackfs::UniqueFd& fd : slowed) {
    waiters.emplace_back([&stop, fd = fd.Get()] {
      while (!stop) {
        pollfd entry{fd, POLLPRI, 0};
        ::poll(&entry, 1, 60000);
      }
    });
  }
  std::this_thread::sleep_for(6s);  // every waiter's first poll answered

  std::vector<double> wakes;
  const rackfs::UniqueFd neighbour(
      ::open(daemon.Path("digital-input/1/channel/0/state.txt").c_str(), O_RDONLY | O_CLOEXEC));
  ReadAt(neighbour.Get());
  for (int i = 0; i < samples / 2; ++i) {
    std::atomic<Clock::rep> woke{0};
    std::thread waiter([&] {
      pollfd entry{neighbour.Get(), POLLPRI, 0};
      if (::poll(&entry, 1, 20000) > 0) woke = Clock::now().time_since_epoch().count();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(phase(random)));
    const Clock::time_point changed = Clock::now();
    rack.Control(i % 2 == 0 ? "set-levels 1 0xFFFE\n" : "set-levels 1 0xFFFF\n");
    waiter.join();
    if (woke != 0) {
      wakes.push_back(std::chrono::duration<double, std::milli>(
                          Clock::time_point(Clock::duration(woke.load())) - changed)
                          .count());
    }
    ReadAt(neighbour.Get());
  }

  std::vector<double> reads;
  for (int i = 0; i < samples; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(phase(random) / 4));
    const Clock::time_point start = Clock::now();
    const rackfs::UniqueFd fd(
        ::open(daemon.Path("digital-input/1/state.txt").c_str(), O_RDONLY | O_CLOEXEC));
    ReadAt(fd.Get());
    reads.push_back(MillisecondsSince(start));
  }

  std::atomic<bool> readerStop{false};
  std::thread reader([&] {
    while (!readerStop) ReadAt(slowed[0].Get());
  });
  std::this_thread::sleep_for(2s);
  std::vector<double> writes;
  const rackfs::UniqueFd output(
      ::open(daemon.Path("digital-output/0/channel/0/state.txt").c_str(), O_WRONLY | O_CLOEXEC));
  for (int i = 0; i < samples * 5; ++i) {
    const Clock::time_point start = Clock::now();
    ::pwrite(output.Get(), i % 2 == 0 ? "1" : "0", 1, 0);
    writes.push_back(MillisecondsSince(start));
    std::this_thread::sleep_until(start + 50ms);
  }
  readerStop = true;
  stop = true;
  rack.Control("slow 2 0x20 0\n");
  rack.Control("set-levels 0 0x0000\n");
  reader.join();
  for (std::thread& waiter : waiters) waiter.join();
  rack.Control("set-levels 0 0xFFFF\n");

  std::printf("digital input 0 slowed to 1 s a transfer, 4 waiters on it:\n");
  Print("neighbour's waiter wake", Sorted(wakes));
  Print("neighbour's fresh read", Sorted(reads));
  std::printf("  and a reader at it all the time:\n");
  Print("write to another bus", Sorted(writes));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string binary = argc > 1 ? argv[1] : RACKFS_BINARY;
  const int samples = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  // Its mounts stay out of the machine's namespace.
  rackfs::testing_support::EnterPrivateMountNamespace();
  if (!rackfs::e2e::CanMount()) {
    std::fprintf(stderr, "isolation_bench: needs root and /dev/fuse\n");
    return 1;
  }
  const std::string dir = rackfs::testing_support::MakeTempDir("rackfs-isolation-bench");
  int status = 0;
  {
    rackfs::e2e::SimulatedRack rack(dir, {});
    rackfs::e2e::Daemon daemon(dir, rack, "mnt", {}, binary);
    if (!rack.Started() || !daemon.WaitCreated()) {
      std::fprintf(stderr, "isolation_bench: the rack or the daemon did not start\n");
      status = 1;
    } else {
      std::printf("daemon %s, %d samples each\n", binary.c_str(), samples);
      for (const size_t readers : {1, 16, 64, 256}) {
        Measure(daemon, "analog-input/0/channel/0/volts.txt", readers, samples,
                "an analog input (35 ms conversions)");
      }
      rack.Control("slow 1 0x48 200\n");
      Measure(daemon, "analog-input/0/channel/0/volts.txt", 24, samples,
              "an analog input whose requests take 200 ms");
      rack.Control("slow 1 0x48 0\n");
      MeasureSlowedNeighbours(rack, daemon, samples);
    }
  }
  std::filesystem::remove_all(dir);
  return status;
}
