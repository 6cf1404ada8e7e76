/*
 * Builds relative link targets for channel names and copies them out as C strings.
 */
#include "fs/channel_links.h"

#include <cerrno>

#include "fs/path_resolution.h"

namespace rackfs {

std::string LinkTarget(const ChannelEntry& entry) {
  return "../" + entry.TreePath();
}

int Readlink(const TreeNode& node, char* buffer, size_t size) {
  if (node.Kind != PathKind::ChannelLink) return -EINVAL;
  if (buffer == nullptr || size == 0) return -EINVAL;
  // copy adds no NUL, so one byte is kept for it.
  const size_t length = LinkTarget(*node.Link).copy(buffer, size - 1);
  buffer[length] = '\0';
  return 0;
}

}  // namespace rackfs
