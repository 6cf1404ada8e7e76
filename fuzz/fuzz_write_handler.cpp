// The write handler on an in-process simulated rack: any file of the tree,
// any bytes, size and offset. A write that answers success consumed the
// whole buffer and the module took the value: reading the file back shows
// what the simulated module's registers hold. A refused write causes no bus
// traffic and changes nothing.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fs/file_operations.h"
#include "path_handlers.h"
#include "rack_fixture.h"
#include "require.h"

namespace {

struct Rig {
  rackfs::testing::RackState rack{rackfs::sim::RackBuilder()
                                      .DigitalOutput(0)
                                      .DigitalInput(0)
                                      .AnalogOutput(0)
                                      .AnalogInput(0)
                                      .Build()};
  std::vector<std::string> paths;

  Rig() {
    paths = {"/digital-output/0/state.txt",          "/digital-output/0/state.bin",
             "/digital-input/0/state.txt",           "/digital-input/0/state.bin",
             "/digital-input/0/channel/2/state.txt", "/analog-input/0/channel/1/raw.txt",
             "/analog-input/0/channel/1/volts.bin",  "/digital-output/0/channel",
             "/digital-output/1/state.txt",          "/analog-output/0/channel/2/raw.txt"};
    for (int channel = 0; channel < 16; ++channel) {
      const std::string base = "/digital-output/0/channel/" + std::to_string(channel);
      paths.push_back(base + "/state.txt");
      paths.push_back(base + "/state.bin");
    }
    for (int channel = 0; channel < 2; ++channel) {
      const std::string base = "/analog-output/0/channel/" + std::to_string(channel);
      for (const char* file : {"/volts.txt", "/raw.txt", "/volts.bin", "/raw.bin"}) {
        paths.push_back(base + file);
      }
    }
  }
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

struct Registers {
  uint16_t latch;
  uint16_t codes[2];
  bool operator==(const Registers&) const = default;
};

Registers Snapshot(rackfs::sim::Rack& rack) {
  return {rack.DigitalOutputLatch(0), {rack.AnalogOutputCode(0, 0), rack.AnalogOutputCode(0, 1)}};
}

std::string ReadBack(rackfs::RackFilesystem& state, const std::string& path) {
  char buffer[64];
  // No open file: every read renders anew from the module.
  const int n = rackfs::Read(state, path.c_str(), buffer, sizeof buffer, 0, nullptr);
  Require(n >= 0);
  return std::string(buffer, static_cast<size_t>(n));
}

// What each output file must show for the registers the module holds.
void CheckShownValue(rackfs::RackFilesystem& state, const std::string& path,
                     const Registers& held) {
  const std::string shown = ReadBack(state, path);
  int channel = -1;
  if (path.starts_with("/digital-output/0/channel/")) {
    std::sscanf(path.c_str(), "/digital-output/0/channel/%d", &channel);
    const int bit = (held.latch >> channel) & 1;
    Require(shown == (path.ends_with(".txt") ? std::string(1, static_cast<char>('0' + bit)) + "\n"
                                             : std::string(1, static_cast<char>(bit))));
  } else if (path == "/digital-output/0/state.txt") {
    std::string expected;
    for (int bit = 15; bit >= 0; --bit) expected += ((held.latch >> bit) & 1) ? '1' : '0';
    Require(shown == expected + "\n");
  } else if (path == "/digital-output/0/state.bin") {
    Require(shown.size() == 2 && static_cast<uint8_t>(shown[0]) == (held.latch & 0xFF) &&
            static_cast<uint8_t>(shown[1]) == (held.latch >> 8));
  } else if (path.starts_with("/analog-output/0/channel/")) {
    std::sscanf(path.c_str(), "/analog-output/0/channel/%d", &channel);
    const std::string base = "/analog-output/0/channel/" + std::to_string(channel);
    Require(ReadBack(state, base + "/raw.txt") == std::to_string(held.codes[channel]) + "\n");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Rig& rig = TheRig();
  rackfs::RackFilesystem& state = rig.rack.State();
  rackfs::sim::Rack& rack = rig.rack.Rack();
  const std::string& path = rig.paths[data[0] % rig.paths.size()];
  // Mostly offset 0, where values are taken; now and then any other.
  const off_t offset = (data[1] & 0xF0) == 0 ? static_cast<off_t>(data[1]) : 0;
  const char* content = reinterpret_cast<const char*>(data + 2);
  const size_t length = size - 2;

  const Registers before = Snapshot(rack);
  rack.ClearTranscript();
  const int result = rackfs::Write(state, path.c_str(), content, length, offset);
  const Registers after = Snapshot(rack);
  if (result < 0) {
    Require(result == -EINVAL || result == -EACCES || result == -EISDIR || result == -ENOENT);
    Require(after == before);
    Require(rack.Transcript().empty());
    return 0;
  }
  Require(static_cast<size_t>(result) == length && offset == 0);
  int channel = -1;
  if (std::sscanf(path.c_str(), "/digital-output/0/channel/%d", &channel) == 1) {
    // A channel write leaves the other fifteen channels as they were.
    Require(((after.latch ^ before.latch) & ~(1u << channel)) == 0);
  }
  CheckShownValue(state, path, after);
  rack.ClearTranscript();
  return 0;
}
