/*
 * Turns module values into the bytes of the tree's files. For digital modules the work is split:
 * TryReadModuleState fetches a state word, and the first RenderContent formats a word it is given,
 * so one word can be rendered for several nodes. The analog RenderContent reads and formats in one
 * call and catches nothing, whereas TryReadModuleState turns exceptions into a failure line.
 */
#include "fs/content_render.h"

#include <exception>
#include <limits>
#include <string>

#include "fs/binary_content.h"
#include "fs/file_failures.h"
#include "fs/module_lookup.h"
#include "fs/number_text.h"

namespace rackfs {

namespace {

int32_t WriteLittleEndian16(std::span<char> destination, uint16_t value) {
  PutLittleEndian(destination, value, 2);
  return 2;
}

int32_t WriteBinary32(std::span<char> destination, double value) {
  PutBinary32(destination, static_cast<float>(value));
  return 4;
}

}  // namespace

bool TryReadModuleState(ModuleTables& modules, ModuleKind kind, int32_t module, uint16_t& state,
                        std::string& failure) {
  // Stays 0 when the read throws, since the assignment below is then not reached.
  state = 0;
  try {
    // The lookup is inside the try as well, so a std::exception from ModuleAt ends as a failure
    // line too.
    state = ModuleAt<DigitalModule>(modules, kind, module).ReadState();
    return true;
  } catch (const std::exception& e) {
    failure = BusFailureLine(BusAccess::Read, kind, module, -1, e.what());
  }
  return false;
}

int32_t RenderContent(const TreeNode& node, uint16_t state, std::span<char> destination) {
  const int32_t width = KindInfo(node.KindOfModule).StateWidth;
  const int32_t channel = node.Channel;
  switch (node.Kind) {
    case PathKind::ModuleStateText: {
      for (int32_t i = 0; i < width; ++i) {
        // Highest channel first: with width 8 and state 5, i = 0 tests bit 7 and i = 7 tests bit
        // 0, giving "00000101".
        destination[static_cast<size_t>(i)] = (state >> (width - 1 - i)) & 1 ? '1' : '0';
      }
      destination[static_cast<size_t>(width)] = '\n';
      return static_cast<int32_t>(ModuleStateTextLength(width));
    }
    case PathKind::ModuleStateBinary: {
      const auto length = static_cast<int32_t>(ModuleStateBinaryLength(width));
      PutLittleEndian(destination, state, static_cast<size_t>(length));
      return length;
    }
    case PathKind::ChannelStateText:
      // State 8 shifted by channel 3 leaves 1, so the digit is '1'; channels 0 to 2 of that word
      // give '0'.
      destination[0] = static_cast<char>('0' + ((state >> channel) & 1));
      destination[1] = '\n';
      return static_cast<int32_t>(kChannelStateTextLength);
    case PathKind::ChannelStateBinary:
      destination[0] = static_cast<char>((state >> channel) & 1);
      return static_cast<int32_t>(kChannelStateBinaryLength);
    default:
      return 0;
  }
}

int32_t RenderContent(ModuleTables& modules, const TreeNode& node,
                      std::span<char, kAnalogContentArea> destination) {
  // One reading carries volts, amps and the raw value, and the file's kind picks one of them. The
  // call comes before the switch, so it is made for a file of kind None too.
  const AnalogReading reading =
      ModuleAt<AnalogModule>(modules, node.KindOfModule, node.Module).ReadChannel(node.Channel);
  switch (node.AnalogKind) {
    case AnalogFileKind::VoltsText:
      return FormatDoubleWithNewline(destination, reading.Volts);
    case AnalogFileKind::AmpsText:
      return FormatDoubleWithNewline(destination, reading.Amps);
    case AnalogFileKind::RawText:
      return FormatUnsignedWithNewline(destination, reading.Raw);
    case AnalogFileKind::VoltsBinary:
      return WriteBinary32(destination, reading.Volts);
    case AnalogFileKind::AmpsBinary:
      return WriteBinary32(destination, reading.Amps);
    case AnalogFileKind::RawBinary:
      return WriteLittleEndian16(destination, reading.Raw);
    case AnalogFileKind::None:
      return 0;
  }
  // Covers a value that matches no case; without it the function could run off its end.
  return 0;
}

}  // namespace rackfs
