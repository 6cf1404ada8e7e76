#include "change_wakes.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "text_files.h"

namespace rackfs::bench {

namespace {

using namespace std::chrono_literals;
using testing_support::ReadFile;

// Asleep in the kernel: in its wait, once it has counted it.
bool Sleeps(pid_t tid) {
  const std::string wchan = ReadFile("/proc/self/task/" + std::to_string(tid) + "/wchan");
  return !wchan.empty() && wchan != "0";
}

}  // namespace

std::vector<double> ChangeToWake(const e2e::SimulatedRack& rack, int fd, int changes,
                                 const WaitOnce& wait) {
  std::atomic<pid_t> tid{0};
  std::atomic<int> armed{0};
  std::atomic<Clock::rep> woke{0};
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    while (!stop) {
      ++armed;
      if (const auto at = wait(fd)) woke = at->time_since_epoch().count();
    }
  });
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> phase(0, 10000);
  std::vector<double> delays;
  int changedAt = 0;  // the waiter's waits when the last change was made
  for (int i = 0; i < changes; ++i) {
    // The waiter waits anew, after its wake by the last change.
    while (armed <= changedAt || tid == 0 || !Sleeps(tid)) std::this_thread::sleep_for(100us);
    std::this_thread::sleep_for(std::chrono::microseconds(phase(random)));
    changedAt = armed;
    woke = 0;
    const Clock::time_point changed = Clock::now();
    rack.Control(i % 2 == 0 ? "set-levels 0 0xFFFE\n" : "set-levels 0 0xFFFF\n");
    const Clock::time_point limit = changed + 2s;
    while (woke == 0 && Clock::now() < limit) std::this_thread::sleep_for(20us);
    if (woke == 0) {
      // Not woken (a stream's first sample is its start, not a change):
      // the waiter still waits as before.
      --changedAt;
      continue;
    }
    const auto wokeAt = Clock::time_point(Clock::duration(woke.load()));
    delays.push_back(std::chrono::duration<double, std::micro>(wokeAt - changed).count());
  }
  // One more change ends the waiter's last wait, then the line goes back.
  stop = true;
  const bool low = changes % 2 == 1;
  rack.Control(low ? "set-levels 0 0xFFFF\n" : "set-levels 0 0xFFFE\n");
  waiter.join();
  rack.Control("set-levels 0 0xFFFF\n");
  return delays;
}

std::optional<Clock::time_point> PollWake(int fd) {
  pollfd entry{fd, POLLPRI, 0};
  if (::poll(&entry, 1, 2000) <= 0) return std::nullopt;
  const Clock::time_point woke = Clock::now();
  char content[64];
  ::pread(fd, content, sizeof content, 0);
  return woke;
}

size_t LineCount(const std::string& path) {
  const std::string text = ReadFile(path);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace rackfs::bench
