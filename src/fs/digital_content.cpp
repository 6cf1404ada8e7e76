#include "fs/digital_content.h"

#include <algorithm>
#include <exception>

#include "fs/content_render.h"
#include "fs/module_lookup.h"

namespace rackfs {

ModuleObservation ObserveModule(ModuleTables& modules, ModuleKind domain, int32_t module) {
  try {
    const uint16_t word = domain == ModuleKind::DigitalOutput
                              ? ModuleAt<DigitalOutputModule>(modules, module).ReadState()
                              : ModuleAt<DigitalInputModule>(modules, module).ReadState();
    return {true, word};
  } catch (const std::exception&) {
    return {};
  }
}

SeenContent ContentFor(const ResolvedPath& node, const ModuleObservation& observation) {
  SeenContent content;
  if (!observation.Ok) {
    content.Failed = true;
    return content;
  }
  const uint16_t word = observation.Word;
  const std::span<char, SeenContent::kCapacity> bytes(content.Bytes);
  switch (node.Kind) {
    case PathKind::ModuleStateText:
      FormatModuleState(word, bytes.first<kModuleStateTextLength>());
      content.Length = kModuleStateTextLength;
      break;
    case PathKind::ModuleStateBinary:
      FormatModuleStateBinary(word, bytes.first<kModuleStateBinaryLength>());
      content.Length = kModuleStateBinaryLength;
      break;
    case PathKind::ChannelStateText:
      FormatChannelState(word, node.Channel, bytes.first<kChannelStateTextLength>());
      content.Length = kChannelStateTextLength;
      break;
    case PathKind::ChannelStateBinary:
      FormatChannelStateBinary(word, node.Channel, bytes.first<kChannelStateBinaryLength>());
      content.Length = kChannelStateBinaryLength;
      break;
    default:
      break;
  }
  return content;
}

SeenContent ContentFromRead(std::span<const char> bytes, int32_t length) {
  SeenContent content;
  if (length < 0) {
    content.Failed = true;
    return content;
  }
  const size_t count = std::min({static_cast<size_t>(length), bytes.size(), content.Bytes.size()});
  std::copy_n(bytes.begin(), count, content.Bytes.begin());
  content.Length = static_cast<int32_t>(count);
  return content;
}

}  // namespace rackfs
