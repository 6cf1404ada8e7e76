// Figures of one client hurting the others, through the mount on the
// simulated rack: with N readers of one slow module (an analog input, 35 ms
// per conversion) other clients' latency of a stat (a fresh spelling, so the
// daemon answers it), a listing and a read of a digital module, median and
// worst, for N = 1, 16, 64 and 256; then the same with 24 readers of a
// module whose every request takes 200 ms. A plain program: the figures come
// from a live mount. Needs root and /dev/fuse.
//   isolation_bench [DAEMON [SAMPLES]]
// DAEMON is another build's rackfs to compare (default: this build's).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "client_load.h"
#include "mounted_rack.h"
#include "private_mounts.h"

namespace {

using rackfs::e2e::Latencies;

void Print(const char* label, const Latencies& latencies) {
  std::printf("  %-5s median %8.2f ms  worst %8.2f ms\n", label, latencies.Median(),
              latencies.Worst());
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
    }
  }
  std::filesystem::remove_all(dir);
  return status;
}
