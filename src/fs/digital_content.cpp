/*
 * Builds the content an open file is taken to have seen, from a module's sample or from the bytes
 * of a read; a failure leaves the content without bytes.
 */
#include "fs/digital_content.h"

#include <algorithm>

#include "fs/content_render.h"

namespace rackfs {

SeenContent ContentFor(const TreeNode& node, const ModuleSample& sample) {
  SeenContent content;
  if (!sample.Ok) {
    content.Failed = true;
    return content;
  }
  content.Length = RenderContent(node, sample.Word, content.Bytes);
  return content;
}

SeenContent ContentFromRead(std::span<const char> bytes, int32_t length) {
  SeenContent content;
  if (length < 0) {
    content.Failed = true;
    return content;
  }
  // The smallest of the three keeps the copy inside both buffers.
  const size_t count = std::min({static_cast<size_t>(length), bytes.size(), content.Bytes.size()});
  std::copy_n(bytes.begin(), count, content.Bytes.begin());
  content.Length = static_cast<int32_t>(count);
  return content;
}

}  // namespace rackfs
