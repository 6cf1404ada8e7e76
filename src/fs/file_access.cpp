#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "fs/change_watch.h"
#include "fs/file_node.h"
#include "fs/file_operations.h"
#include "fs/node_attributes.h"
#include "fuse/timespec.h"

namespace rackfs {

namespace {

constexpr int kAccessModeMask = 3;
constexpr int kInvalidAccessMode = 3;

void AcceptOpen(ProgramState& state, fuse_file_info* fi) {
  // Each read must reach the handler: the kernel's page cache would otherwise
  // serve a file held open with the first sample again.
  fi->direct_io = 1;
  // The record that keeps this open file's sample between its reads.
  fi->fh = OpenFileRegistry::HandleOf(state.OpenFiles.Add());
}

}  // namespace

int Open(ProgramState& state, const char* path, fuse_file_info* fi) {
  ResolvedPath node;
  if (const int result = ResolveFileNode(state, path, node); result != 0) return result;
  if (fi == nullptr) return 0;
  const int accessMode = fi->flags & kAccessModeMask;
  if (IsInputDomain(node.Domain) ? accessMode != O_RDONLY : accessMode == kInvalidAccessMode) {
    return -EACCES;
  }
  AcceptOpen(state, fi);
  return 0;
}

int Create(ProgramState& state, const char* path, fuse_file_info* fi) {
  ResolvedPath node;
  if (const int result = ResolveFileNode(state, path, node); result != 0) return result;
  if (IsInputDomain(node.Domain)) return -EACCES;
  if (fi == nullptr) return 0;
  if ((fi->flags & kAccessModeMask) == kInvalidAccessMode) return -EACCES;
  AcceptOpen(state, fi);
  return 0;
}

int Release(ProgramState& state, fuse_file_info* fi) {
  if (fi == nullptr) return 0;
  // No wake-up may reach the record once it is gone.
  if (state.Watch != nullptr) state.Watch->Forget(fi->fh);
  state.OpenFiles.Remove(fi->fh);
  return 0;
}

int Truncate(ProgramState& state, const char* path) {
  ResolvedPath node;
  if (const int result = ResolveFileNode(state, path, node); result != 0) return result;
  return IsInputDomain(node.Domain) ? -EACCES : 0;
}

int Utimens(ProgramState& state, const char* path, const timespec times[2]) {
  ResolvedPath node;
  if (const int result = ResolveFileNode(state, path, node); result != 0) return result;
  if (IsInputDomain(node.Domain)) return -EACCES;
  if (times == nullptr) return 0;
  const timespec modified = times[1];
  // The markers ask for an action; they are never times to report.
  if (modified.tv_nsec == UTIME_OMIT) return 0;
  state.FileTimestamps.Store(FileTimeKey(node),
                             modified.tv_nsec == UTIME_NOW ? Timespec::FromUtcNow() : modified);
  return 0;
}

}  // namespace rackfs
