/*
 * Turns lines of text into a checked list of module placements, and that list into a rack. Parse
 * sends each content line through ParseModule, and Parse, Default and Append all store through
 * Add, so its duplicate check guards every way into the list. Build then replays the list in order
 * into a builder.
 */
#include "sim/server/rack_description.h"

#include <string>

#include "sim/server/text_scan.h"

namespace rackfs::sim {

namespace {

// Cuts the list at its commas: "1,2,0x10,4" gives 1, 2, 16 and 4. An empty token, as in "1,,3,4",
// fails in the number scan.
std::array<uint16_t, 4> ScanCodes(std::string_view list) {
  std::array<uint16_t, 4> codes{};
  size_t count = 0;
  while (true) {
    const size_t comma = list.find(',');
    const std::string_view token = list.substr(0, comma);
    // Checked before the store, so a fifth value cannot be written past the array; the check after
    // the loop catches too few.
    if (count == codes.size()) throw InputError("codes= takes exactly 4 values");
    codes[count++] = static_cast<uint16_t>(RequireUnsigned(token, 0xFFFF, "an analog input code"));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (count != codes.size()) throw InputError("codes= takes exactly 4 values");
  return codes;
}

}  // namespace

RackDescription RackDescription::Default() {
  RackDescription rack;
  for (const int index : {0, 1}) rack.Add({ModuleKind::DigitalOutput, index});
  for (const int index : {0, 1}) rack.Add({ModuleKind::DigitalInput, index});
  rack.Add({ModuleKind::AnalogOutput, 0});
  for (const int index : {0, 1}) rack.Add({ModuleKind::AnalogInput, index});
  return rack;
}

ModulePlacement RackDescription::ParseModule(std::string_view line) {
  const auto words = SplitWords(line);
  if (words.size() < 2) throw InputError("a module is '<kind> <index> [options]'");
  ModulePlacement module;
  module.Kind = RequireKind(words[0]);
  module.Index = RequireIndex(words[1]);
  // With these flags a repeated option falls through to the error branch instead of replacing the
  // first value.
  bool levelsSeen = false;
  bool codesSeen = false;
  for (size_t i = 2; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (word.starts_with("levels=") && module.Kind == ModuleKind::DigitalInput && !levelsSeen) {
      // 7 is the length of "levels=", so only the number is scanned.
      module.Levels =
          static_cast<uint16_t>(RequireUnsigned(word.substr(7), 0xFFFF, "the input levels"));
      levelsSeen = true;
    } else if (word.starts_with("codes=") && module.Kind == ModuleKind::AnalogInput && !codesSeen) {
      module.Codes = ScanCodes(word.substr(6));
      codesSeen = true;
    } else {
      throw InputError("unexpected '" + std::string(word) + "' for " +
                       std::string(KindWord(module.Kind)) + " (digital-input takes levels=, " +
                       "analog-input takes codes=, each once)");
    }
  }
  return module;
}

RackDescription RackDescription::Parse(std::string_view text) {
  RackDescription rack;
  ForEachContentLine(text, [&](std::string_view line, const std::vector<std::string_view>&) {
    rack.Add(ParseModule(line));
  });
  return rack;
}

void RackDescription::Add(const ModulePlacement& module) {
  for (const ModulePlacement& present : modules_) {
    if (present.Kind == module.Kind && present.Index == module.Index) {
      throw InputError(std::string(KindWord(module.Kind)) + " " + std::to_string(module.Index) +
                       " is listed twice");
    }
  }
  modules_.push_back(module);
}

// Modules go in one at a time: when a duplicate throws, those before it stay in the list.
void RackDescription::Append(const RackDescription& other) {
  for (const ModulePlacement& module : other.modules_) Add(module);
}

std::unique_ptr<Rack> RackDescription::Build(uint32_t busHertz) const {
  RackBuilder builder;
  builder.BusSpeed(busHertz);
  for (const ModulePlacement& module : modules_) {
    // Levels and codes are passed for every kind; where the line set none, they are the defaults
    // of ModulePlacement.
    builder.Module(module.Kind, module.Index, {module.Levels, module.Codes});
  }
  return builder.Build();
}

}  // namespace rackfs::sim
