#include "fs/content_render.h"

#include <bit>
#include <exception>
#include <limits>
#include <string>

#include "fs/module_lookup.h"
#include "fs/number_text.h"

namespace rackfs {

namespace {

int32_t WriteLittleEndian16(std::span<char> destination, uint16_t value) {
  destination[0] = static_cast<char>(value & 0xFF);
  destination[1] = static_cast<char>(value >> 8);
  return 2;
}

// The .bin files carry IEEE-754 binary32; the bits are moved as they are.
static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4);

int32_t WriteBinary32(std::span<char, kAnalogContentArea> destination, double value) {
  const auto bits = std::bit_cast<uint32_t>(static_cast<float>(value));
  for (size_t i = 0; i < 4; ++i) destination[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return 4;
}

}  // namespace

double AnalogInputVolts(uint16_t raw) {
  return ((raw * 6.144) / 32767.0) * 2.0;
}

double AnalogInputAmps(uint16_t raw) {
  return (((raw * 6.144) / 32767.0) * 2.0 / 250.0) * 0.5;
}

bool TryReadModuleState(ModuleTables& modules, bool isOutput, int32_t module, uint16_t& state,
                        std::string& failure) {
  state = 0;
  try {
    state = isOutput ? ModuleAt<DigitalOutputModule>(modules, module).ReadState()
                     : ModuleAt<DigitalInputModule>(modules, module).ReadState();
    return true;
  } catch (const std::exception& e) {
    const ModuleKind kind = isOutput ? ModuleKind::DigitalOutput : ModuleKind::DigitalInput;
    failure = "I2C read failed for " + std::string(KindInfo(kind).DirectoryName) + " " +
              std::to_string(module) + ": " + e.what();
  }
  return false;
}

int32_t FormatDigitalContent(const ResolvedPath& node, uint16_t state,
                             std::span<char> destination) {
  const int32_t channel = node.Channel;
  switch (node.Kind) {
    case PathKind::ModuleStateText: {
      const auto text = destination.first<kModuleStateTextLength>();
      for (size_t i = 0; i < 16; ++i) text[i] = (state >> (15 - i)) & 1 ? '1' : '0';
      text[16] = '\n';
      return static_cast<int32_t>(kModuleStateTextLength);
    }
    case PathKind::ModuleStateBinary:
      return WriteLittleEndian16(destination, state);
    case PathKind::ChannelStateText:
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

int32_t FillAnalogChannelBytes(ModuleTables& modules, ModuleKind domain, AnalogFileKind kind,
                               int32_t module, int32_t channel,
                               std::span<char, kAnalogContentArea> destination) {
  if (domain == ModuleKind::AnalogOutput) {
    // The module is never read back: the driver's cache is the value.
    const uint16_t raw = ModuleAt<AnalogOutputModule>(modules, module).CachedRaw(channel);
    switch (kind) {
      case AnalogFileKind::VoltsText:
        return FormatDoubleWithNewline(destination, AnalogOutputModule::RawToVolts(raw));
      case AnalogFileKind::RawText:
        return FormatUnsignedWithNewline(destination, raw);
      case AnalogFileKind::VoltsBinary:
        return WriteBinary32(destination, AnalogOutputModule::RawToVolts(raw));
      case AnalogFileKind::RawBinary:
        return WriteLittleEndian16(destination, raw);
      default:
        return 0;
    }
  }
  if (domain == ModuleKind::AnalogInput) {
    AnalogInputModule& input = ModuleAt<AnalogInputModule>(modules, module);
    AnalogInputModule::ValidateChannel(channel);
    const uint16_t raw = input.PerformConversion(input.GetChannel(channel));
    switch (kind) {
      case AnalogFileKind::VoltsText:
        return FormatDoubleWithNewline(destination, AnalogInputVolts(raw));
      case AnalogFileKind::AmpsText:
        return FormatDoubleWithNewline(destination, AnalogInputAmps(raw));
      case AnalogFileKind::RawText:
        return FormatUnsignedWithNewline(destination, raw);
      case AnalogFileKind::VoltsBinary:
        return WriteBinary32(destination, AnalogInputVolts(raw));
      case AnalogFileKind::AmpsBinary:
        return WriteBinary32(destination, AnalogInputAmps(raw));
      case AnalogFileKind::RawBinary:
        return WriteLittleEndian16(destination, raw);
      case AnalogFileKind::None:
        return 0;
    }
  }
  return 0;
}

}  // namespace rackfs
