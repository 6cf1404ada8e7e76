#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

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

// The names a listing of the directory gives, "." and ".." among them; the
// listing is expected to answer `expected`.
inline std::vector<std::string> List(RackFilesystem& fs, const char* path, int expected = 0) {
  std::vector<std::string> names;
  const auto filler = [](void* buffer, const char* name, const struct stat*, off_t,
                         fuse_fill_dir_flags) {
    static_cast<std::vector<std::string>*>(buffer)->push_back(name);
    return 0;
  };
  EXPECT_EQ(Readdir(fs, path, &names, filler), expected) << path;
  return names;
}

// A read of up to 64 bytes at offset 0 without an open file; "error -N"
// where it fails.
inline std::string ReadAll(RackFilesystem& fs, const char* path) {
  char buffer[64] = {};
  const int n = Read(fs, path, buffer, sizeof buffer, 0, nullptr);
  return n < 0 ? "error " + std::to_string(n) : std::string(buffer, static_cast<size_t>(n));
}

}  // namespace rackfs
