// rackfs against an ideal daemon (ideal_daemon.cpp) over the same simulated
// rack, in one run: the open+read+close of digital-output/0/state.txt, and
// a pread on a descriptor held open, interleaved operation by operation. Two ideal daemons: one
// making rackfs's transfer byte for byte (the yardstick), one the bare register read (what the
// module's set-up costs). Prints each one's median time per operation and the ratio rackfs / ideal
// of every round: median and spread. A plain program, as the
// figures come from live mounts; needs root and /dev/fuse (run it in a
// private mount namespace: tests/support/run-private).
//   ideal_compare_bench [DAEMON [ROUNDS [OPERATIONS]]]
// DAEMON is another build's rackfs to compare (default: this build's).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "mounted_rack.h"
#include "private_mounts.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kFile = "digital-output/0/state.txt";

// One way of reading the file once, on a target: false if it failed. `fd`
// is a descriptor of the target's file held open for the round.
using Operation = bool (*)(const std::string& path, int fd);

bool OpenReadClose(const std::string& path, int /*fd*/) {
  char buffer[4096];
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return n == 17;
}

bool Pread(const std::string& /*path*/, int fd) {
  char buffer[4096];
  return ::pread(fd, buffer, sizeof buffer, 0) == 17;
}

double Quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

struct Target {
  const char* Name;
  std::string File;
  std::vector<double> Medians;  // per round, microseconds per operation
};

void PrintRatio(const char* against, const std::vector<double>& ratios) {
  std::printf("    rackfs / %-6s median %.3f  (p10 %.3f, p90 %.3f, min %.3f, max %.3f)\n", against,
              Quantile(ratios, 0.5), Quantile(ratios, 0.1), Quantile(ratios, 0.9),
              Quantile(ratios, 0.0), Quantile(ratios, 1.0));
}

// targets[0] is rackfs. A round takes `count` turns; each turn runs the
// operation once on every target, in an order that rotates, each timed
// alone, so that the machine's load falls on all of them alike. A round's
// figure per target is its median operation; the ratios are those of the
// rounds.
bool Compare(const char* name, Operation operation, std::vector<Target> targets, int rounds,
             int count) {
  bool ok = true;
  for (int round = -1; round < rounds && ok; ++round) {
    std::vector<int> fds;
    for (const Target& target : targets) {
      fds.push_back(::open(target.File.c_str(), O_RDONLY | O_CLOEXEC));
      ok = ok && fds.back() >= 0;
    }
    std::vector<std::vector<double>> times(targets.size());
    for (int turn = 0; turn < count && ok; ++turn) {
      for (size_t k = 0; k < targets.size(); ++k) {
        const size_t at = (k + static_cast<size_t>(turn)) % targets.size();
        const Clock::time_point start = Clock::now();
        ok = operation(targets[at].File, fds[at]) && ok;
        times[at].push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
    }
    for (const int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
    // Round -1 warms every one up: the kernel's entries, libfuse's workers.
    if (round < 0 || !ok) continue;
    for (size_t k = 0; k < targets.size(); ++k)
      targets[k].Medians.push_back(Quantile(times[k], 0.5));
  }
  if (!ok) {
    std::fprintf(stderr, "ideal_compare_bench: %s failed\n", name);
    return false;
  }
  std::printf("%s, median per operation:", name);
  for (const Target& target : targets) {
    std::printf("  %s %.2f us", target.Name, Quantile(target.Medians, 0.5));
  }
  std::printf("\n");
  for (size_t k = 1; k < targets.size(); ++k) {
    std::vector<double> ratios;
    for (size_t r = 0; r < targets[0].Medians.size(); ++r) {
      ratios.push_back(targets[0].Medians[r] / targets[k].Medians[r]);
    }
    PrintRatio(targets[k].Name, ratios);
  }
  return true;
}

// An ideal daemon mounted at <dir>/<name> over the digital output bus.
class IdealDaemon {
 public:
  IdealDaemon(const std::string& dir, const std::string& name, bool bare,
              const rackfs::e2e::SimulatedRack& rack)
      : mount_(dir + "/" + name) {
    std::filesystem::create_directories(mount_);
    std::vector<std::string> argv{IDEAL_DAEMON_BINARY};
    if (bare) argv.emplace_back("--bare");
    argv.insert(argv.end(), {mount_, rack.Bus(3)});
    process_ = std::make_unique<rackfs::testing_support::ChildProcess>(argv, dir);
  }
  ~IdealDaemon() {
    process_.reset();
    rackfs::testing_support::ForceUnmount(mount_);
  }
  IdealDaemon(const IdealDaemon&) = delete;
  IdealDaemon& operator=(const IdealDaemon&) = delete;

  bool WaitCreated() {
    return rackfs::e2e::WaitForText([this] { return process_->Stdout(); },
                                    "Created filesystem at " + mount_ + ".\n") &&
           rackfs::testing_support::IsMounted(mount_);
  }
  std::string File() const { return mount_ + "/" + kFile; }

 private:
  std::string mount_;
  std::unique_ptr<rackfs::testing_support::ChildProcess> process_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string binary = argc > 1 && argv[1][0] != '\0' ? argv[1] : RACKFS_BINARY;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
  const int count = argc > 3 ? std::max(4, std::atoi(argv[3])) : 400;
  // Its mounts stay out of the machine's namespace.
  rackfs::testing_support::EnterPrivateMountNamespace();
  if (!rackfs::e2e::CanMount()) {
    std::fprintf(stderr, "ideal_compare_bench: needs root and /dev/fuse\n");
    return 1;
  }
  const std::string dir = rackfs::testing_support::MakeTempDir("rackfs-ideal-bench");
  int status = 0;
  {
    rackfs::e2e::SimulatedRack rack(dir, {});
    rackfs::e2e::Daemon daemon(dir, rack, "mnt", {}, binary);
    IdealDaemon ideal(dir, "ideal", false, rack);
    IdealDaemon bare(dir, "bare", true, rack);
    if (!rack.Started() || !daemon.WaitCreated() || !ideal.WaitCreated() || !bare.WaitCreated()) {
      std::fprintf(stderr, "ideal_compare_bench: the rack or a daemon did not start\n");
      status = 1;
    } else {
      std::printf("daemon %s, %d rounds of %d turns each\n", binary.c_str(), rounds, count);
      const std::vector<Target> targets = {
          {"rackfs", daemon.Path(kFile), {}},
          {"ideal", ideal.File(), {}},
          {"bare", bare.File(), {}},
      };
      if (!Compare("open+read+close", OpenReadClose, targets, rounds, count) ||
          !Compare("pread", Pread, targets, rounds, count)) {
        status = 1;
      }
    }
  }
  std::filesystem::remove_all(dir);
  return status;
}
