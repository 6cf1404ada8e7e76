// Costs of the filesystem's per-call work that does not wait on a bus.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "channels/channel_table.h"
#include "fs/attribute_handlers.h"
#include "fs/content_parsers.h"
#include "fs/file_node.h"
#include "fs/file_operations.h"
#include "fs/node_attributes.h"
#include "fs/node_inodes.h"
#include "fs/number_text.h"
#include "fs/path_resolution.h"
#include "fs/rack_filesystem.h"
#include "modules/analog_output_module.h"
#include "modules/i2c_bus.h"

namespace rackfs {
namespace {

// Resolved and stat'ed by the benchmarks below, but not read: BenchState marks analog input 2 as
// available and gives it no driver.
constexpr const char* kDeepPath = "/analog-input/2/channel/3/amps.bin";

// A state with every module available; analog output 0 has a driver on a bus
// without descriptor, enough for reads, which answer from the cache.
struct BenchState {
  BenchState() {
    for (auto& flags : state.Modules.Available) flags.fill(true);
    state.Modules.Drivers[static_cast<size_t>(ModuleKind::AnalogOutput)][0] =
        std::make_unique<AnalogOutputModule>(bus, 0);
  }
  I2cBus bus;
  ModuleTables modules;
  RackFilesystem state{modules, timespec{}};
};

// Built on the first call, and the language makes that safe when several benchmark threads arrive
// together. The callers fetch it before their timed loop, so the set-up isn't counted.
BenchState& Shared() {
  static BenchState bench;
  return bench;
}

void BM_TryResolvePathDeep(benchmark::State& s) {
  const ModuleTables& modules = Shared().state.Modules;
  for (auto _ : s) {
    TreeNode node;
    benchmark::DoNotOptimize(TryResolvePath(modules, kDeepPath, node));
    benchmark::DoNotOptimize(node);
  }
}
BENCHMARK(BM_TryResolvePathDeep);

// A name's link in a table of 512 names (every digital channel of a full
// rack and 256 analog ones), and parsing such a table at start-up.
const ChannelTable& LargeTable() {
  // Runs once, on the first call. The two digital kinds give 2 * 8 * 16 = 256 names.
  static const ChannelTable table = [] {
    std::string text;
    for (const char* kind : {"digital-output", "digital-input"}) {
      for (int module = 0; module < 8; ++module) {
        for (int channel = 0; channel < 16; ++channel) {
          text += std::string(kind) + "_" + std::to_string(module) + "_" + std::to_string(channel) +
                  " " + kind + "/" + std::to_string(module) + "/channel/" +
                  std::to_string(channel) + "\n";
        }
      }
    }
    // The remaining 256 names share eight channels, since i % 4 follows from i % 8: i = 13 gives
    // "analog_13 analog-input/5/channel/1", and so does i = 21.
    for (int i = 0; i < 256; ++i) {
      text += "analog_" + std::to_string(i) + " analog-input/" + std::to_string(i % 8) +
              "/channel/" + std::to_string(i % 4) + "\n";
    }
    ChannelTable parsed;
    std::string error;
    // A table that doesn't parse ends the program, as figures taken on a partial one would
    // mislead.
    if (!TryParseChannelTable("bench", text, parsed, error)) std::abort();
    return parsed;
  }();
  return table;
}

void BM_TryResolvePathByName(benchmark::State& s) {
  const ModuleTables& modules = Shared().state.Modules;
  const ChannelTable& table = LargeTable();
  for (auto _ : s) {
    TreeNode node;
    benchmark::DoNotOptimize(TryResolvePath(modules, &table, "/by-name/digital-input_5_11", node));
    benchmark::DoNotOptimize(node);
  }
}
BENCHMARK(BM_TryResolvePathByName);

// The text is written back from the parsed entries before the loop. Constructing and destroying
// the table and the error string is part of the measured time.
void BM_ParseChannelTable512(benchmark::State& s) {
  std::string text;
  for (const ChannelEntry& entry : LargeTable().Entries) {
    text += entry.Name + " " + entry.TreePath() + "\n";
  }
  for (auto _ : s) {
    ChannelTable table;
    std::string error;
    benchmark::DoNotOptimize(TryParseChannelTable("bench", text, table, error));
  }
}
BENCHMARK(BM_ParseChannelTable512);

void BM_FormatDoubleWithNewline(benchmark::State& s) {
  std::array<char, 32> area{};
  double value = 12.288;
  for (auto _ : s) {
    // Hides the constant from the compiler, which could otherwise format it once or at build time.
    // ClobberMemory then makes the writes to the area count as used.
    benchmark::DoNotOptimize(value);
    benchmark::DoNotOptimize(FormatDoubleWithNewline(area, value));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FormatDoubleWithNewline);

// The C library's "%.4f" for comparison (the same text, locale-dependent).
void BM_SnprintfFourDecimals(benchmark::State& s) {
  std::array<char, 32> area{};
  double value = 12.288;
  for (auto _ : s) {
    benchmark::DoNotOptimize(value);
    benchmark::DoNotOptimize(std::snprintf(area.data(), area.size(), "%.4f\n", value));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SnprintfFourDecimals);

// The blank, the newline and the exponent make the parser go through trimming and scaling; the
// value is 2.5.
void BM_TryParseDouble(benchmark::State& s) {
  for (auto _ : s) {
    double value = 0;
    benchmark::DoNotOptimize(TryParseDouble(" 2.5e0\n", value));
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_TryParseDouble);

// The first digit is bit 15 and the last is bit 0, so this text parses to 0x8001.
void BM_TryParseState(benchmark::State& s) {
  for (auto _ : s) {
    uint16_t state = 0;
    benchmark::DoNotOptimize(TryParseState("1000000000000001\n", 16, state));
    benchmark::DoNotOptimize(state);
  }
}
BENCHMARK(BM_TryParseState);

// The node of a path, as the session's lookup found it; the session then
// finds it again by inode for every request, as the benchmarks below do.
uint64_t InodeOfPath(const RackFilesystem& state, const char* path) {
  TreeNode node;
  TryResolveNode(state, path, node);
  return InodeOf(node, state.Channels);
}

TreeNode NodeOfInode(const RackFilesystem& state, uint64_t inode) {
  TreeNode node;
  TryNodeOfInode(state, inode, node);
  return node;
}

void BM_GetattrFile(benchmark::State& s) {
  RackFilesystem& state = Shared().state;
  struct stat st {};
  const uint64_t inode = InodeOfPath(state, kDeepPath);
  for (auto _ : s) {
    benchmark::DoNotOptimize(Getattr(state, NodeOfInode(state, inode), &st));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GetattrFile)->Threads(1)->Threads(4);

void BM_GetattrDirectory(benchmark::State& s) {
  RackFilesystem& state = Shared().state;
  struct stat st {};
  const uint64_t inode = InodeOfPath(state, "/analog-input/2/channel/3");
  for (auto _ : s) {
    benchmark::DoNotOptimize(Getattr(state, NodeOfInode(state, inode), &st));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GetattrDirectory);

void BM_ReadAnalogOutputVoltsText(benchmark::State& s) {
  RackFilesystem& state = Shared().state;
  char buffer[4096];
  const uint64_t inode = InodeOfPath(state, "/analog-output/0/channel/0/volts.txt");
  for (auto _ : s) {
    benchmark::DoNotOptimize(
        Read(state, NodeOfInode(state, inode), buffer, sizeof buffer, 0, nullptr));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ReadAnalogOutputVoltsText);

// The same read through an open file: the sample kept with it, then the read
// at its end that cat makes, which answers from the kept sample.
void BM_ReadAnalogOutputVoltsTextOpenFile(benchmark::State& s) {
  RackFilesystem& state = Shared().state;
  const uint64_t path = InodeOfPath(state, "/analog-output/0/channel/0/volts.txt");
  fuse_file_info fi{};
  if (Open(state, NodeOfInode(state, path), &fi) != 0) {
    s.SkipWithError("open failed");
    return;
  }
  char buffer[4096];
  for (auto _ : s) {
    const int n = Read(state, NodeOfInode(state, path), buffer, sizeof buffer, 0, &fi);
    benchmark::DoNotOptimize(Read(state, NodeOfInode(state, path), buffer, sizeof buffer, n, &fi));
    benchmark::ClobberMemory();
  }
  Release(state, &fi);
}
BENCHMARK(BM_ReadAnalogOutputVoltsTextOpenFile);

// A whole use of a file as cat makes it: open, the read of the content, the
// read at its end, release.
void BM_OpenReadReleaseAnalogOutputVoltsText(benchmark::State& s) {
  RackFilesystem& state = Shared().state;
  const uint64_t path = InodeOfPath(state, "/analog-output/0/channel/0/volts.txt");
  char buffer[4096];
  for (auto _ : s) {
    fuse_file_info fi{};
    benchmark::DoNotOptimize(Open(state, NodeOfInode(state, path), &fi));
    const int n = Read(state, NodeOfInode(state, path), buffer, sizeof buffer, 0, &fi);
    benchmark::DoNotOptimize(Read(state, NodeOfInode(state, path), buffer, sizeof buffer, n, &fi));
    Release(state, &fi);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OpenReadReleaseAnalogOutputVoltsText)->Threads(1)->Threads(4);

}  // namespace
}  // namespace rackfs

// Defines main, so it stands outside the namespaces. The BENCHMARK lines have registered their
// functions by the time it runs.
BENCHMARK_MAIN();
