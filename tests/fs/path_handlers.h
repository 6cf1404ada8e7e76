#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <ctime>

#include "fs/attribute_handlers.h"
#include "fs/channel_links.h"
#include "fs/file_node.h"
#include "fs/file_operations.h"
#include "fs/file_poll.h"

namespace rackfs {

// The handlers on a path, as the tests name the files: the path resolves
// to its node as the session's lookups would have (-ENOENT where none
// would), then the node's handler runs.
namespace path_handlers {

template <typename Handler>
int OnPath(const RackFilesystem& fs, const char* path, Handler&& handler) {
  TreeNode node;
  if (!TryResolveNode(fs, path, node)) return -ENOENT;
  return handler(node);
}

}  // namespace path_handlers

inline int Getattr(RackFilesystem& fs, const char* path, struct stat* st) {
  return path_handlers::OnPath(fs, path, [&](const TreeNode& n) { return Getattr(fs, n, st); });
}
inline int Readdir(RackFilesystem& fs, const char* path, void* buffer, fuse_fill_dir_t filler) {
  return path_handlers::OnPath(fs, path,
                               [&](const TreeNode& n) { return Readdir(fs, n, buffer, filler); });
}
inline int Readlink(RackFilesystem& fs, const char* path, char* buffer, size_t size) {
  return path_handlers::OnPath(fs, path,
                               [&](const TreeNode& n) { return Readlink(n, buffer, size); });
}
inline int Open(RackFilesystem& fs, const char* path, fuse_file_info* fi) {
  return path_handlers::OnPath(fs, path, [&](const TreeNode& n) { return Open(fs, n, fi); });
}
inline int Create(RackFilesystem& fs, const char* path, fuse_file_info* fi) {
  return path_handlers::OnPath(fs, path, [&](const TreeNode& n) { return Create(fs, n, fi); });
}
inline int Truncate(RackFilesystem& fs, const char* path) {
  return path_handlers::OnPath(fs, path, [&](const TreeNode& n) { return Truncate(fs, n); });
}
inline int Utimens(RackFilesystem& fs, const char* path, const timespec times[2]) {
  return path_handlers::OnPath(fs, path, [&](const TreeNode& n) { return Utimens(fs, n, times); });
}
inline int Read(RackFilesystem& fs, const char* path, char* buffer, size_t size, off_t offset,
                fuse_file_info* fi) {
  return path_handlers::OnPath(
      fs, path, [&](const TreeNode& n) { return Read(fs, n, buffer, size, offset, fi); });
}
inline int Write(RackFilesystem& fs, const char* path, const char* buffer, size_t size,
                 off_t offset, const fuse_file_info* fi = nullptr) {
  return path_handlers::OnPath(
      fs, path, [&](const TreeNode& n) { return Write(fs, n, buffer, size, offset, fi); });
}
inline int Poll(RackFilesystem& fs, const char* path, fuse_file_info* fi, PollHandle waiter,
                unsigned& revents) {
  return path_handlers::OnPath(
      fs, path, [&](const TreeNode& n) { return Poll(fs, n, fi, std::move(waiter), revents); });
}

}  // namespace rackfs
