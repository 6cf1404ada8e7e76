/*
 * Turns lines of control text into typed commands and carries them out on a rack. Parsing needs no
 * rack: it checks word counts, ranges and how the values of a line fit together, and yields a
 * variant with one alternative per verb. Applying a command first looks up the module it names,
 * then makes the matching rack call. DescribeRack goes the other way and writes the rack's state
 * as text, one line per module.
 */
#include "sim/server/control_commands.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "sim/server/text_scan.h"

namespace rackfs::sim {

namespace {

constexpr int kAnalogInputChannels = 4;

// Both limits count the verb itself, so a command with two arguments asks for 3 words.
void RequireWordCount(const std::vector<std::string_view>& words, size_t min, size_t max,
                      std::string_view usage) {
  if (words.size() < min || words.size() > max) {
    throw InputError("usage: " + std::string(usage));
  }
}

// Hands on 3, the highest channel, as the limit and not the channel count of 4.
int RequireChannel(std::string_view token) {
  return static_cast<int>(
      RequireUnsigned(token, kAnalogInputChannels - 1, "an analog input channel"));
}

// Answers for a position in range that holds no module. An index outside 0 to 7 makes HasModule
// throw std::invalid_argument instead, so callers pass an index that has already been checked.
void RequireModule(const Rack& rack, ModuleKind kind, int index) {
  if (!rack.HasModule(kind, index)) {
    throw InputError("the rack has no " + std::string(KindWord(kind)) + " module " +
                     std::to_string(index));
  }
}

}  // namespace

ControlCommand ParseControlLine(std::string_view line) {
  const auto words = SplitWords(line);
  if (words.empty()) throw InputError("empty command");
  const std::string_view verb = words[0];
  if (verb == "set-levels") {
    RequireWordCount(words, 3, 3, "set-levels <index> <levels>");
    // The limit of 0xFFFF is what lets the cast to 16 bits keep the value whole.
    return SetLevelsCommand{RequireIndex(words[1]),
                            static_cast<uint16_t>(RequireUnsigned(words[2], 0xFFFF, "levels"))};
  }
  if (verb == "pulse") {
    RequireWordCount(words, 6, 8,
                     "pulse <index> <channel> <on-ms> <off-ms> <count> [<bounce-ms> [<step-ms>]]");
    const auto milliseconds = [&](size_t i, std::string_view what) {
      return static_cast<uint32_t>(RequireUnsigned(words[i], 60'000, what));
    };
    // Braced initialisers run left to right, so the first bad word is the one reported. The
    // optional words are read only if the word count shows they are there; without them there is
    // no bounce and the step is 1 ms.
    PulseCommand pulse{RequireIndex(words[1]),
                       static_cast<int>(RequireUnsigned(words[2], 15, "a digital input channel")),
                       milliseconds(3, "the on time"),
                       milliseconds(4, "the off time"),
                       static_cast<int>(RequireUnsigned(words[5], 100'000'000, "the count")),
                       words.size() > 6 ? milliseconds(6, "the bounce time") : 0,
                       words.size() > 7 ? milliseconds(7, "the bounce step") : 1};
    // A count of 0 ends a running pattern, so its times may be zero: "pulse 0 3 0 0 0" is
    // accepted.
    if (pulse.Count > 0 && (pulse.OnMilliseconds == 0 || pulse.OffMilliseconds == 0)) {
      throw InputError("the on and off times must be at least 1 ms");
    }
    // Tested for a count of 0 as well, since the default is 1 and a 0 can only have been written
    // out. PulsePattern::ActiveAt ignores the bounce when the step is zero.
    if (pulse.BounceStepMilliseconds == 0)
      throw InputError("the bounce step must be at least 1 ms");
    // The rack makes the same test when the pattern is applied; making it here too reports the
    // mistake while the text is still being parsed.
    if (pulse.Count > 0 && (pulse.BounceMilliseconds >= pulse.OnMilliseconds ||
                            pulse.BounceMilliseconds >= pulse.OffMilliseconds)) {
      throw InputError("the bounce time must be shorter than the on and off times");
    }
    return pulse;
  }
  if (verb == "set-code") {
    RequireWordCount(words, 4, 4, "set-code <index> <channel> <code>");
    return SetCodeCommand{RequireIndex(words[1]), RequireChannel(words[2]),
                          static_cast<uint16_t>(RequireUnsigned(words[3], 0xFFFF, "the code"))};
  }
  if (verb == "set-volts") {
    RequireWordCount(words, 4, 4, "set-volts <index> <channel> <volts>");
    // No voltage range is set here, because the rack's conversion keeps the code within 0 to
    // 65535; -1 V ends up as code 0.
    return SetVoltsCommand{RequireIndex(words[1]), RequireChannel(words[2]),
                           RequireFinite(words[3], "volts")};
  }
  if (verb == "unplug") {
    RequireWordCount(words, 3, 3, "unplug <kind> <index>");
    return UnplugCommand{RequireKind(words[1]), RequireIndex(words[2])};
  }
  if (verb == "plug") {
    RequireWordCount(words, 3, 4, "plug <kind> <index> [keep]");
    if (words.size() == 4 && words[3] != "keep") {
      throw InputError("plug takes 'keep' or nothing after the index, not '" +
                       std::string(words[3]) + "'");
    }
    // Any fourth word other than "keep" has been refused above, so the word count alone tells
    // whether the registers are kept.
    return PlugCommand{RequireKind(words[1]), RequireIndex(words[2]), words.size() == 4};
  }
  if (verb == "fail") {
    RequireWordCount(words, 5, 5, "fail <bus> <address> <count> <errno>");
    const auto bus = static_cast<int>(RequireUnsigned(words[1], 3, "the bus"));
    // The scan is given only an upper limit, so 0 needs a test of its own.
    if (bus == 0) throw InputError("the bus must be 1, 2 or 3");
    const auto address = static_cast<uint16_t>(RequireUnsigned(words[2], 0x7F, "the address"));
    const auto count = static_cast<int>(RequireUnsigned(words[3], 1'000'000, "the count"));
    int error = 0;
    if (!TryScanErrno(words[4], error)) {
      throw InputError("the errno must be a number from 1 to 4095 or a name like EREMOTEIO, not '" +
                       std::string(words[4]) + "'");
    }
    return FailCommand{bus, address, count, error};
  }
  if (verb == "slow") {
    RequireWordCount(words, 4, 4, "slow <bus> <address> <milliseconds>");
    const auto bus = static_cast<int>(RequireUnsigned(words[1], 3, "the bus"));
    if (bus == 0) throw InputError("the bus must be 1, 2 or 3");
    const auto address = static_cast<uint16_t>(RequireUnsigned(words[2], 0x7F, "the address"));
    // A delay of 0 is accepted because it ends one set earlier.
    return SlowCommand{bus, address,
                       static_cast<uint32_t>(RequireUnsigned(words[3], 60'000, "milliseconds"))};
  }
  if (verb == "bus-speed") {
    RequireWordCount(words, 2, 2, "bus-speed <hertz>");
    return BusSpeedCommand{static_cast<uint32_t>(RequireUnsigned(words[1], 10'000'000, "hertz"))};
  }
  throw InputError(
      "unknown command '" + std::string(verb) +
      "' (set-levels, pulse, set-code, set-volts, unplug, plug, fail, slow, bus-speed)");
}

// Commands are collected and handed back together, so the whole text has been parsed before a
// caller can apply the first of them.
std::vector<ControlLine> ParseControlText(std::string_view text) {
  std::vector<ControlLine> commands;
  ForEachContentLine(text, [&](std::string_view line, const std::vector<std::string_view>& words) {
    // The words are views into the line: the first and the last one bound
    // the line without its surrounding white space.
    const std::string_view trimmed(
        words.front().data(), words.back().data() + words.back().size() - words.front().data());
    // Stores a copy of the trimmed line, so the result does not depend on the text staying alive.
    commands.push_back({std::string(trimmed), ParseControlLine(line)});
  });
  return commands;
}

// The visitor has one overload per command type, and std::visit needs them all: a new command must
// be given an answer here and in ApplyControlCommand before the code compiles.
void CheckControlCommand(const Rack& rack, const ControlCommand& command) {
  struct Check {
    const Rack& rack;
    void operator()(const SetLevelsCommand& c) const {
      RequireModule(rack, ModuleKind::DigitalInput, c.Index);
    }
    void operator()(const PulseCommand& c) const {
      RequireModule(rack, ModuleKind::DigitalInput, c.Index);
    }
    void operator()(const SetCodeCommand& c) const {
      RequireModule(rack, ModuleKind::AnalogInput, c.Index);
    }
    void operator()(const SetVoltsCommand& c) const {
      RequireModule(rack, ModuleKind::AnalogInput, c.Index);
    }
    void operator()(const UnplugCommand& c) const { RequireModule(rack, c.Kind, c.Index); }
    void operator()(const PlugCommand& c) const { RequireModule(rack, c.Kind, c.Index); }
    // These three name a bus and an address, or all buses, so there is no module position to look
    // up.
    void operator()(const FailCommand&) const {}
    void operator()(const SlowCommand&) const {}
    void operator()(const BusSpeedCommand&) const {}
  };
  std::visit(Check{rack}, command);
}

void ApplyControlCommand(Rack& rack, const ControlCommand& command) {
  struct Apply {
    Rack& rack;
    void operator()(const SetLevelsCommand& c) const {
      rack.SetDigitalInputLevels(c.Index, c.Levels);
    }
    void operator()(const PulseCommand& c) const {
      using std::chrono::milliseconds;
      rack.PulseDigitalInput(c.Index, c.Channel,
                             {.On = milliseconds(c.OnMilliseconds),
                              .Off = milliseconds(c.OffMilliseconds),
                              .Count = c.Count,
                              .Bounce = milliseconds(c.BounceMilliseconds),
                              .BounceStep = milliseconds(c.BounceStepMilliseconds)});
    }
    void operator()(const SetCodeCommand& c) const {
      rack.SetAnalogInputCode(c.Index, c.Channel, c.Code);
    }
    void operator()(const SetVoltsCommand& c) const {
      rack.SetAnalogInputVolts(c.Index, c.Channel, c.Volts);
    }
    void operator()(const UnplugCommand& c) const { rack.Unplug(c.Kind, c.Index); }
    void operator()(const PlugCommand& c) const {
      rack.Plug(c.Kind, c.Index,
                c.KeepRegisters ? SimBus::Replug::KeepRegisters : SimBus::Replug::Fresh);
    }
    void operator()(const FailCommand& c) const {
      rack.FailNext(c.Bus, c.Address, c.Count, c.Error);
    }
    void operator()(const SlowCommand& c) const {
      rack.SlowDown(c.Bus, c.Address, std::chrono::milliseconds(c.Milliseconds));
    }
    void operator()(const BusSpeedCommand& c) const { rack.SetBusSpeed(c.Hertz); }
  };
  // Comes before any change to the rack, so a missing module is reported by its kind word and
  // index.
  CheckControlCommand(rack, command);
  try {
    std::visit(Apply{rack}, command);
  } catch (const std::logic_error& error) {
    // The rack's own checks (invalid_argument, out_of_range) have the last
    // word on what a position accepts.
    throw InputError(error.what());
  }
}

// Lists kinds in table order and indexes upward, so the order of lines does not depend on when
// modules were added. No lock is held across the queries: if another thread changes the rack
// meanwhile, the text can mix states from different moments.
std::string DescribeRack(Rack& rack) {
  std::string text;
  for (const KindDescription& kind : kKinds) {
    for (int index = 0; index < 8; ++index) {
      // DescribeModule throws for an empty position, so those are passed over first. An unplugged
      // module is still listed, along with its state.
      if (!rack.HasModule(kind.Kind, index)) continue;
      const auto address = static_cast<uint16_t>(kind.BaseAddress + index);
      const bool plugged = rack.Bus(kind.Bus).Answers(address);
      // No separator is needed before the module's state, as each value in it brings its own
      // leading space. With a base address of 0x20, index 3 would show address=0x23.
      text += std::string(kind.Word) + " " + std::to_string(index) +
              " bus=" + std::to_string(kind.Bus) + " address=" + HexText(address, 2) +
              (plugged ? " plugged" : " unplugged") + rack.DescribeModule(kind.Kind, index) + "\n";
    }
  }
  return text;
}

}  // namespace rackfs::sim
