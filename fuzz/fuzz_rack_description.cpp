// The simulated rack's rack-file parser: malformed text is refused with
// InputError and nothing else; accepted text builds the rack it describes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "require.h"
#include "sim/server/rack_description.h"
#include "sim/server/text_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  rackfs::sim::RackDescription description;
  try {
    description = rackfs::sim::RackDescription::Parse(text);
  } catch (const rackfs::sim::InputError&) {
    return 0;
  }
  const auto rack = description.Build(0);
  for (const rackfs::sim::ModulePlacement& module : description.Modules()) {
    Require(module.Index >= 0 && module.Index < 8);
    Require(rack->HasModule(module.Kind, module.Index));
  }
  return 0;
}
