#include "fs/digital_content.h"

#include <algorithm>
#include <exception>

#include "fs/content_render.h"
#include "fs/module_lookup.h"

namespace rackfs {

ModuleObservation ObserveModule(ModuleTables& modules, ModuleKind domain, int32_t module) {
  try {
    return {true, ModuleAt<DigitalModule>(modules, domain, module).ReadState()};
  } catch (const std::exception&) {
    return {};
  }
}

SeenContent ContentFor(const TreeNode& node, const ModuleObservation& observation) {
  SeenContent content;
  if (!observation.Ok) {
    content.Failed = true;
    return content;
  }
  content.Length = RenderContent(node, observation.Word, content.Bytes);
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
