#pragma once

#include <cstdint>
#include <span>

#include "fs/module_sampling.h"
#include "fs/open_files.h"
#include "fs/path_resolution.h"

namespace rackfs {

// The content a digital file shows for a look at its module, byte for byte what a
// read of it renders.
SeenContent ContentFor(const TreeNode& node, const ModuleSample& sample);

// The content a read rendered; a negative length is a failed read.
SeenContent ContentFromRead(std::span<const char> bytes, int32_t length);

}  // namespace rackfs
