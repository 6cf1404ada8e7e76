// rackfs-stress: a mixed load of reads, writes and listings on a mounted
// tree over the simulated rack, checked as it runs and at the end against
// the simulated modules' registers.
//
//   rackfs-stress --mount DIR --control FILE [--threads N] [--seconds T]
//                 [--seed S] [--daemon-pid PID] [--tolerate-eio]
//
// SIGINT or SIGTERM ends the load early; the end checks run all the same.
// Exit status 0 when every invariant held, 1 when one broke, 2 for a bad
// command line.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "stress_io.h"
#include "stress_load.h"

namespace {

std::atomic<bool> stopRequested{false};

void RequestStop(int /*signal*/) {
  stopRequested = true;
}

int Usage() {
  std::fputs(
      "usage: rackfs-stress --mount DIR --control FILE [--threads N] [--seconds T] [--seed S] "
      "[--daemon-pid PID] [--tolerate-eio]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  rackfs::stress::LoadOptions options;
  int daemonPid = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    const bool hasValue = i + 1 < argc;
    if (option == "--tolerate-eio") {
      options.tolerateEio = true;
    } else if (!hasValue) {
      return Usage();
    } else if (option == "--mount") {
      options.mount = argv[++i];
    } else if (option == "--control") {
      options.control = argv[++i];
    } else if (option == "--threads") {
      options.threads = std::atoi(argv[++i]);
    } else if (option == "--seconds") {
      options.seconds = std::atof(argv[++i]);
    } else if (option == "--seed") {
      options.seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (option == "--daemon-pid") {
      daemonPid = std::atoi(argv[++i]);
    } else {
      return Usage();
    }
  }
  if (options.mount.empty() || options.control.empty() || options.threads < 6 ||
      !(options.seconds > 0)) {
    return Usage();
  }

  options.stopRequested = &stopRequested;
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);

  const long rssStart = daemonPid > 0 ? rackfs::stress::RssAnonKilobytes(daemonPid) : -1;
  const rackfs::stress::LoadResult result = rackfs::stress::RunLoad(options);
  const long rssEnd = daemonPid > 0 ? rackfs::stress::RssAnonKilobytes(daemonPid) : -1;

  std::printf("%d threads, %.1f s: %llu operations (%.0f per second), %llu values checked\n",
              options.threads, result.seconds, static_cast<unsigned long long>(result.operations),
              result.seconds > 0 ? static_cast<double>(result.operations) / result.seconds : 0.0,
              static_cast<unsigned long long>(result.checkedValues));
  std::printf("outputs holding their owner's last write on the module: %d of %d checked\n",
              result.keptChannels, result.ownedChannels);
  std::printf("injected errors answered with EIO: %llu\n",
              static_cast<unsigned long long>(result.injectedErrors));
  if (daemonPid > 0) {
    std::printf("daemon RssAnon: %ld kB at start, %ld kB at end\n", rssStart, rssEnd);
  }
  if (result.failures != 0) {
    std::printf("broken invariants or unexpected errors: %llu\n",
                static_cast<unsigned long long>(result.failures));
    std::fflush(stdout);
    return 1;
  }
  std::puts("all invariants held");
  return 0;
}
