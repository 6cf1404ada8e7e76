/*
 * Runs threads with fixed roles on the mounted tree and compares their reads with values known
 * beforehand. No lock between the threads is needed for that: inputs keep constant values, and
 * each output channel or word has one owner thread that writes it and then reads it back. Run sets
 * the inputs, starts the threads, raises stop_, joins them and only then lets CheckRegisters
 * compare the owners' last values with the rack. Counters are shared atomics, and a failure is
 * counted and printed without stopping the load.
 */
#include "stress_load.h"

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "stress_io.h"

namespace rackfs::stress {

namespace {

constexpr int kAnalogInputs = 4;
constexpr int kDigitalInputs = 2;
// Full scale is code 4095 at 10 V, so one step is about 2.44 mV and code 2048 is about 5.0012 V.
constexpr double kVoltsPerStep = 10.0 / 4095.0;

// The distinct values the inputs hold during the load, set beforehand.
uint16_t AnalogInputCode(int module, int channel) {
  // Gives 1000 for module 0 channel 0 up to 16000 for module 3 channel 3, each 1000 apart, so a
  // value read from the wrong channel can't pass for the right one.
  return static_cast<uint16_t>(1000 + 4000 * module + 1000 * channel);
}
uint16_t DigitalInputLevels(int module) {
  return module == 0 ? 0xA5C3 : 0x3C5A;
}
// Inputs are active low: a line pulled low reads as 1.
uint16_t DigitalInputState(int module) {
  // Levels 0xA5C3 read as 0x5A3C, and 0x3C5A as 0xC3A5. The cast drops the upper bits that ~ sets
  // after promotion to int.
  return static_cast<uint16_t>(~DigitalInputLevels(module));
}

// The text form of a word puts bit 15 first, so channel c stands at position 15 - c: 0x8001 gives
// a one, fourteen zeros, a one and a newline, 17 characters in all.
std::string Bits(uint16_t word) {
  std::string text;
  for (int bit = 15; bit >= 0; --bit) text += ((word >> bit) & 1) ? '1' : '0';
  return text + "\n";
}
// Low byte first, whatever the host's byte order: 0x8001 gives the bytes 01 80.
std::string Binary16(uint16_t word) {
  return {static_cast<char>(word & 0xFF), static_cast<char>(word >> 8)};
}

// The last value an owner wrote to one output; unknown after a failed write
// (it may or may not have reached the module) until the next success.
struct OwnedValue {
  std::optional<uint16_t> value;
};

class Load {
 public:
  explicit Load(const LoadOptions& options) : options_(options) {}

  LoadResult Run();

 private:
  std::string Path(const std::string& relative) const { return options_.mount + "/" + relative; }
  void Fail(const std::string& what);
  // Counts an operation; true when it succeeded, false for a tolerated EIO.
  // Anything else is a failure (and false).
  bool Check(int error, const std::string& what);
  // A read compared with what it must show.
  void Expect(const std::string& shown, const std::string& expected, const std::string& path);

  bool SetInputs();
  void Toggler(int id, int togglers, std::mt19937& random);
  void WordOwner(std::mt19937& random);
  void AnalogWriter(int channel, std::mt19937& random);
  void AnalogReader(std::mt19937& random);
  void DigitalReader(std::mt19937& random);
  void Lister();
  size_t Walk(const std::string& directory);
  void CheckRegisters(LoadResult& result);

  // Relaxed order is enough because the flag carries no other data; the owners' last values become
  // visible to Run through the joins.
  bool Running() const { return !stop_.load(std::memory_order_relaxed); }

  // Held by reference, so the options must outlive the Load.
  const LoadOptions& options_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> operations_{0};
  std::atomic<uint64_t> checked_{0};
  std::atomic<uint64_t> injected_{0};
  std::atomic<uint64_t> failures_{0};
  // Keeps failure lines from different threads from mixing on stderr.
  std::mutex printMutex_;

  // Digital output 0: channel c owned by toggler c % togglers (from 1);
  // digital output 1: the whole word owned by toggler 0. Each entry is
  // written only by its owner thread and read after the threads joined.
  OwnedValue shared_[16];
  OwnedValue word_;
  // One entry for each channel of analog output 0, each with its own AnalogWriter.
  OwnedValue analog_[2];
};

// Builds the line before taking the lock, so that only the output itself is serialized.
void Load::Fail(const std::string& what) {
  failures_.fetch_add(1);
  const std::string line = "FAIL " + what + "\n";
  std::lock_guard lock(printMutex_);
  std::fputs(line.c_str(), stderr);
}

bool Load::Check(int error, const std::string& what) {
  operations_.fetch_add(1, std::memory_order_relaxed);
  if (error == 0) return true;
  // Only EIO can be tolerated. The caller still gets false and must treat the value as unknown or
  // skip the comparison.
  if (error == EIO && options_.tolerateEio) {
    injected_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  Fail(what + ": " + std::strerror(error));
  return false;
}

void Load::Expect(const std::string& shown, const std::string& expected, const std::string& path) {
  checked_.fetch_add(1, std::memory_order_relaxed);
  if (shown == expected) return;
  // Shown as hex because the binary files hold unprintable bytes: "1\n" appears as 310A.
  auto printable = [](const std::string& bytes) {
    std::string text;
    char hex[4];
    for (const unsigned char c : bytes) {
      std::snprintf(hex, sizeof hex, "%02X", c);
      text += hex;
    }
    return text;
  };
  Fail(path + " shows " + printable(shown) + ", expected " + printable(expected));
}

// Must succeed before any reader starts, since AnalogReader and DigitalReader compare with these
// values from their first read on.
bool Load::SetInputs() {
  std::string commands;
  for (int module = 0; module < kDigitalInputs; ++module) {
    char line[64];
    std::snprintf(line, sizeof line, "set-levels %d 0x%04X\n", module, DigitalInputLevels(module));
    commands += line;
  }
  for (int module = 0; module < kAnalogInputs; ++module) {
    for (int channel = 0; channel < 4; ++channel) {
      commands += "set-code " + std::to_string(module) + " " + std::to_string(channel) + " " +
                  std::to_string(AnalogInputCode(module, channel)) + "\n";
    }
  }
  // All 18 commands, two for digital and sixteen for analog inputs, go out in a single write.
  const int error = WriteWhole(options_.control, commands);
  if (error != 0) Fail("control " + options_.control + ": " + std::strerror(error));
  return error == 0;
}

// Writes one of its own channels of digital output 0 and reads it back at once. Other togglers
// change the neighbouring channels meanwhile, so from a file showing the whole word only the own
// bit is compared.
void Load::Toggler(int id, int togglers, std::mt19937& random) {
  std::vector<int> owned;
  for (int channel = 0; channel < 16; ++channel) {
    // Deals the channels out to ids 1 to togglers - 1, as id 0 is the WordOwner. With 8 togglers
    // there are 7 ids: channel 0 goes to id 1, channel 6 to id 7, channel 7 to id 1 again and
    // channel 15 to id 2. Run keeps togglers at 2 or more, so the divisor is never zero.
    if (channel % (togglers - 1) + 1 == id) owned.push_back(channel);
  }
  // Beyond 16 ids there are more threads than channels, and the ones left over end here.
  if (owned.empty()) return;
  const std::string module = "digital-output/0/";
  while (Running()) {
    const int channel = owned[random() % owned.size()];
    const bool on = (random() & 1) != 0;
    const std::string base = module + "channel/" + std::to_string(channel) + "/";
    const bool text = (random() & 1) != 0;
    const std::string file = Path(base + (text ? "state.txt" : "state.bin"));
    // The text file takes a digit and a newline, the binary file one byte of value 0 or 1.
    const std::string content = text ? (on ? "1\n" : "0\n") : std::string(1, on ? '\1' : '\0');
    if (!Check(WriteWhole(file, content), "write " + file)) {
      shared_[channel].value.reset();
      continue;
    }
    shared_[channel].value = on ? 1 : 0;

    // Read back through one of the four files that show the channel.
    std::string shown;
    switch (random() % 4) {
      case 0: {
        const std::string path = Path(base + "state.txt");
        if (Check(ReadWhole(path, shown), "read " + path)) Expect(shown, on ? "1\n" : "0\n", path);
        break;
      }
      case 1: {
        const std::string path = Path(base + "state.bin");
        if (Check(ReadWhole(path, shown), "read " + path)) {
          Expect(shown, std::string(1, on ? '\1' : '\0'), path);
        }
        break;
      }
      case 2: {
        const std::string path = Path(module + "state.txt");
        if (Check(ReadWhole(path, shown), "read " + path)) {
          const bool valid = shown.size() == 17 && shown[16] == '\n';
          // Channel 3, for example, is at index 12. Text of another shape is passed on whole, so
          // that a reported failure prints all of it.
          Expect(valid ? std::string(1, shown[15 - channel]) : shown, on ? "1" : "0", path);
        }
        break;
      }
      default: {
        const std::string path = Path(module + "state.bin");
        if (Check(ReadWhole(path, shown), "read " + path)) {
          if (shown.size() != 2) {
            Expect(shown, "2 bytes", path);
          } else {
            // The casts to uint8_t matter where char is signed: a byte of 0x80 would otherwise
            // extend to a negative int and set the bits of the upper byte too.
            const uint16_t word = static_cast<uint16_t>(static_cast<uint8_t>(shown[0]) |
                                                        static_cast<uint8_t>(shown[1]) << 8);
            Expect(std::to_string((word >> channel) & 1), on ? "1" : "0", path);
          }
        }
        break;
      }
    }
  }
}

// Owns all 16 bits of digital output 1, so it can compare the whole word after each write. The
// local word mirrors what the module should hold and is the base for writes to a single channel.
void Load::WordOwner(std::mt19937& random) {
  const std::string module = "digital-output/1/";
  uint16_t word = 0;
  bool known = false;
  while (Running()) {
    uint16_t next = static_cast<uint16_t>(random());
    std::string path;
    std::string content;
    switch (random() % 4) {
      case 0:
        path = Path(module + "state.txt");
        content = Bits(next);
        break;
      case 1:
        path = Path(module + "state.bin");
        content = Binary16(next);
        break;
      default: {
        // A channel file changes one bit of what the module holds, so it
        // is used only while the rest of the word is known.
        if (!known) continue;
        const int channel = static_cast<int>(random() % 16);
        const bool on = (next & 1) != 0;
        // Computes the word expected after the channel write: with 0x8001 held, setting channel 3
        // gives 0x8009, and clearing channel 0 gives 0x8000.
        next = on ? static_cast<uint16_t>(word | (1u << channel))
                  : static_cast<uint16_t>(word & ~(1u << channel));
        const bool text = (random() & 1) != 0;
        path = Path(module + "channel/" + std::to_string(channel) +
                    (text ? "/state.txt" : "/state.bin"));
        content = text ? (on ? "1\n" : "0\n") : std::string(1, on ? '\1' : '\0');
        break;
      }
    }
    if (!Check(WriteWhole(path, content), "write " + path)) {
      // Both records are dropped: known stops further channel writes, and the empty word_ keeps
      // CheckRegisters from comparing an uncertain value.
      known = false;
      word_.value.reset();
      continue;
    }
    word = next;
    known = true;
    word_.value = word;
    std::string shown;
    const bool text = (random() & 1) != 0;
    const std::string readPath = Path(module + (text ? "state.txt" : "state.bin"));
    if (Check(ReadWhole(readPath, shown), "read " + readPath)) {
      Expect(shown, text ? Bits(word) : Binary16(word), readPath);
    }
  }
}

// Writes a random code through one of four files, two taking the raw code and two taking volts,
// then reads both text forms back. As the channel's only writer, it can expect both reads to show
// its own write.
void Load::AnalogWriter(int channel, std::mt19937& random) {
  const std::string base = "analog-output/0/channel/" + std::to_string(channel) + "/";
  while (Running()) {
    const auto raw = static_cast<uint16_t>(random() % 4096);
    const double volts = raw * kVoltsPerStep;
    const int form = static_cast<int>(random() % 4);
    std::string content;
    std::string file;
    switch (form) {
      case 0:
        file = "raw.txt";
        content = std::to_string(raw) + "\n";
        break;
      case 1:
        file = "raw.bin";
        content = Binary16(raw);
        break;
      case 2: {
        file = "volts.txt";
        char text[32];
        // Four decimals are fine enough for one step: code 2048 is written as 5.0012, which
        // converts back to about 2047.99.
        std::snprintf(text, sizeof text, "%.4f\n", volts);
        content = text;
        break;
      }
      default: {
        file = "volts.bin";
        const auto value = static_cast<float>(volts);
        content.resize(4);
        // Copies the float's four bytes in the host's byte order.
        std::memcpy(content.data(), &value, 4);
        break;
      }
    }
    const std::string path = Path(base + file);
    if (!Check(WriteWhole(path, content), "write " + path)) {
      analog_[channel].value.reset();
      continue;
    }
    // What the daemon shows must be what was written, and raw and volts
    // must agree with each other.
    std::string rawText;
    std::string voltsText;
    const std::string rawPath = Path(base + "raw.txt");
    const std::string voltsPath = Path(base + "volts.txt");
    if (!Check(ReadWhole(rawPath, rawText), "read " + rawPath)) continue;
    if (!Check(ReadWhole(voltsPath, voltsText), "read " + voltsPath)) continue;
    // Two checks follow, one of the code and one of the volts.
    checked_.fetch_add(2, std::memory_order_relaxed);
    const long shownRaw = std::strtol(rawText.c_str(), nullptr, 10);
    const double shownVolts = std::strtod(voltsText.c_str(), nullptr);
    // Forms 0 and 1 carry the code itself and must come back unchanged. Forms 2 and 3 go through a
    // decimal or float conversion, so the code may differ by one: 2047.99 gives 2047 when cut and
    // 2048 when rounded.
    const bool exact = form < 2;
    if ((exact && shownRaw != raw) || (!exact && std::labs(shownRaw - raw) > 1)) {
      Fail(rawPath + " shows " + rawText + " after writing " + content + " to " + file);
    }
    // The limit of 1 mV is less than half a step of 2.44 mV, so volts belonging to a neighbouring
    // code fail, while rounding in the text passes.
    if (std::fabs(shownVolts - static_cast<double>(shownRaw) * kVoltsPerStep) > 1e-3) {
      Fail(voltsPath + " shows " + voltsText + " for raw " + rawText);
    }
    // Keeps the code read back, not the one drawn, since after a write in volts the two may differ
    // by one and the module is later compared exactly.
    analog_[channel].value = static_cast<uint16_t>(shownRaw);
  }
}

// Any number of these threads can run together, because the codes don't change after SetInputs.
void Load::AnalogReader(std::mt19937& random) {
  while (Running()) {
    const int module = static_cast<int>(random() % kAnalogInputs);
    const int channel = static_cast<int>(random() % 4);
    const bool text = (random() & 1) != 0;
    const std::string path = Path("analog-input/" + std::to_string(module) + "/channel/" +
                                  std::to_string(channel) + (text ? "/raw.txt" : "/raw.bin"));
    const uint16_t code = AnalogInputCode(module, channel);
    std::string shown;
    if (Check(ReadWhole(path, shown), "read " + path)) {
      Expect(shown, text ? std::to_string(code) + "\n" : Binary16(code), path);
    }
  }
}

// Picks one of the four views of an input module. Module 0 has state 0x5A3C, so its channel 2 must
// show 1 and its channel 0 must show 0.
void Load::DigitalReader(std::mt19937& random) {
  while (Running()) {
    const int module = static_cast<int>(random() % kDigitalInputs);
    const uint16_t state = DigitalInputState(module);
    const std::string base = "digital-input/" + std::to_string(module) + "/";
    const int channel = static_cast<int>(random() % 16);
    // The number 0 or 1, not a digit: state.bin shows it as it is, and state.txt adds '0' to it.
    const char bit = static_cast<char>((state >> channel) & 1);
    std::string path;
    std::string expected;
    switch (random() % 4) {
      case 0:
        path = Path(base + "state.txt");
        expected = Bits(state);
        break;
      case 1:
        path = Path(base + "state.bin");
        expected = Binary16(state);
        break;
      case 2:
        path = Path(base + "channel/" + std::to_string(channel) + "/state.txt");
        expected = std::string(1, static_cast<char>('0' + bit)) + "\n";
        break;
      default:
        path = Path(base + "channel/" + std::to_string(channel) + "/state.bin");
        expected = std::string(1, bit);
        break;
    }
    std::string shown;
    if (Check(ReadWhole(path, shown), "read " + path)) Expect(shown, expected, path);
  }
}

// Lists a directory and stats every entry, recursing; the number of nodes.
// Listings never touch the modules, so nothing here may fail, faults or not.
size_t Load::Walk(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  operations_.fetch_add(1, std::memory_order_relaxed);
  if (dir == nullptr) {
    Fail("opendir " + directory + ": " + std::strerror(errno));
    return 0;
  }
  // Names are collected first and the directory closed before the recursion, so a walk holds one
  // directory open at a time, however deep the tree is.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  // Counts the entries below the directory, not the directory itself. An entry whose stat fails
  // stays in the count and is reported on its own.
  size_t count = names.size();
  for (const std::string& name : names) {
    const std::string path = directory + "/" + name;
    struct stat st {};
    operations_.fetch_add(1, std::memory_order_relaxed);
    if (::stat(path.c_str(), &st) != 0) {
      Fail("stat " + path + ": " + std::strerror(errno));
      continue;
    }
    if (S_ISDIR(st.st_mode)) count += Walk(path);
  }
  return count;
}

// Takes its first walk as the baseline instead of a fixed number, so it needs no knowledge of the
// tree's size, only that the tree keeps it during the load.
void Load::Lister() {
  const size_t expected = Walk(options_.mount);
  while (Running()) {
    const size_t nodes = Walk(options_.mount);
    checked_.fetch_add(1, std::memory_order_relaxed);
    if (nodes != expected) {
      Fail("walk of " + options_.mount + " found " + std::to_string(nodes) + " nodes, " +
           std::to_string(expected) + " before");
    }
  }
}

// Runs after the owner threads have joined, so it reads their values without a lock. It looks at
// the rack's control file, not the mount, and so finds a write that the mounted files show but the
// module never got. The owned count comes to 19: sixteen channels, one word and two analog
// channels.
void Load::CheckRegisters(LoadResult& result) {
  RackView view;
  if (!TryReadRack(options_.control, view)) {
    Fail("cannot read the rack from " + options_.control);
    return;
  }
  // A missing module or field gives nullopt, which differs from a value of 0. Base 0 lets strtol
  // take hexadecimal such as 0x8001 as well as decimal.
  const auto field = [&](const char* kind, int index, const char* name) -> std::optional<long> {
    const auto module = view.find({kind, index});
    if (module == view.end()) return std::nullopt;
    const auto value = module->second.find(name);
    if (value == module->second.end()) return std::nullopt;
    return std::strtol(value->second.c_str(), nullptr, 0);
  };
  const std::optional<long> latch0 = field("digital-output", 0, "latch");
  const std::optional<long> latch1 = field("digital-output", 1, "latch");
  if (!latch0 || !latch1) {
    Fail("the rack shows no latch of digital outputs 0 and 1");
    return;
  }
  for (int channel = 0; channel < 16; ++channel) {
    ++result.ownedChannels;
    // An output with no known value counts as owned but not as kept, so the two totals differ by
    // the outputs left out of the comparison.
    if (!shared_[channel].value) continue;
    ++result.keptChannels;
    if (((*latch0 >> channel) & 1) != *shared_[channel].value) {
      Fail("digital-output 0 channel " + std::to_string(channel) + " holds " +
           std::to_string((*latch0 >> channel) & 1) + " on the module, its owner wrote " +
           std::to_string(*shared_[channel].value));
    }
  }
  // The word has one owner and counts once, not as 16 channels.
  ++result.ownedChannels;
  if (word_.value) {
    ++result.keptChannels;
    if (*latch1 != *word_.value) {
      Fail("digital-output 1 holds " + std::to_string(*latch1) +
           " on the module, its owner wrote " + std::to_string(*word_.value));
    }
  }
  const auto codes = view.find({"analog-output", 0});
  // Codes such as "1200,3400" become 1200 and 3400. Without the module or the field the list stays
  // empty, and each analog channel with a known value is then reported.
  std::vector<long> held;
  if (codes != view.end() && codes->second.count("codes") != 0) {
    const std::string text = codes->second["codes"];
    held = {std::strtol(text.c_str(), nullptr, 10),
            std::strtol(text.c_str() + text.find(',') + 1, nullptr, 10)};
  }
  for (int channel = 0; channel < 2; ++channel) {
    ++result.ownedChannels;
    if (!analog_[channel].value) continue;
    ++result.keptChannels;
    // The size is tested first, so an empty list is never indexed.
    if (held.size() != 2 || held[channel] != *analog_[channel].value) {
      Fail("analog-output 0 channel " + std::to_string(channel) +
           " does not hold its owner's last value " + std::to_string(*analog_[channel].value));
    }
  }
}

LoadResult Load::Run() {
  LoadResult result;
  // Without known inputs the readers would have nothing to compare with, so neither the load nor
  // the end checks run.
  if (!SetInputs()) {
    result.failures = failures_.load();
    return result;
  }
  // Roles: half toggle digital outputs, two write the analog outputs, a
  // fifth read analog inputs, one reads digital inputs, the rest list.
  const int togglers = std::max(2, options_.threads / 2);
  const int analogReaders = std::max(1, options_.threads / 5);
  const int listers = std::max(1, options_.threads - togglers - 2 - analogReaders - 1);

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::jthread> threads;
  for (int i = 0; i < togglers + 2 + analogReaders + 1 + listers; ++i) {
    threads.emplace_back([this, i, togglers, analogReaders] {
      // Each thread has its own generator, as std::mt19937 isn't safe to share. With seed 1 the
      // threads start from 7919, 7920 and so on; a seed repeats each thread's draws but not how
      // the threads interleave.
      std::mt19937 random(options_.seed * 7919u + static_cast<uint32_t>(i));
      // The index ranges follow the order of the sum in the loop above, so a new role must change
      // both. With 16 threads, indexes 8 and 9 write the analog channels 0 and 1.
      if (i == 0) {
        WordOwner(random);
      } else if (i < togglers) {
        Toggler(i, togglers, random);
      } else if (i < togglers + 2) {
        AnalogWriter(i - togglers, random);
      } else if (i < togglers + 2 + analogReaders) {
        AnalogReader(random);
      } else if (i == togglers + 2 + analogReaders) {
        DigitalReader(random);
      } else {
        Lister();
      }
    });
  }
  const auto deadline = start + std::chrono::duration<double>(options_.seconds);
  const auto requested = [this] {
    return options_.stopRequested != nullptr && options_.stopRequested->load();
  };
  // Sleeps in short steps so that a stop request is noticed within about 20 ms instead of at the
  // deadline.
  while (std::chrono::steady_clock::now() < deadline && !requested()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Must come before the clear, which joins the threads: their loops watch stop_ and not the
  // jthread's own stop token, so the join would otherwise never return.
  stop_ = true;
  threads.clear();
  // Taken after the joins, so the time covers the last operations that the threads finished after
  // the stop.
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  CheckRegisters(result);
  result.operations = operations_.load();
  result.checkedValues = checked_.load();
  result.injectedErrors = injected_.load();
  // Read after CheckRegisters, which can add failures of its own.
  result.failures = failures_.load();
  return result;
}

}  // namespace

LoadResult RunLoad(const LoadOptions& options) {
  Load load(options);
  return load.Run();
}

}  // namespace rackfs::stress
