#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "fs/change_watch.h"
#include "fs/event_files.h"
#include "fs/file_node.h"
#include "fs/file_operations.h"
#include "fs/node_attributes.h"
#include "fuse/timespec.h"

namespace rackfs {

namespace {

constexpr int kAccessModeMask = 3;
constexpr int kInvalidAccessMode = 3;

void AcceptOpen(RackFilesystem& fs, const TreeNode& node, fuse_file_info* fi) {
  // Each read must reach the handler: the kernel's page cache would otherwise
  // serve a file held open with the first sample again.
  fi->direct_io = 1;
  // The record that keeps this open file's sample between its reads.
  OpenFile& file = fs.OpenFiles.Add();
  if (node.Kind == PathKind::EventsFile) {
    // A stream has no positions to seek to.
    fi->nonseekable = 1;
    OpenEventStream(fs, node, file);
  }
  fi->fh = OpenFileRegistry::HandleOf(file);
}

// Whether the file takes writes: only output modules' files do.
bool IsWritableNode(const TreeNode& node) {
  return IsWritable(KindInfo(node.KindOfModule), FileKindOf(node));
}

}  // namespace

int Open(RackFilesystem& fs, const TreeNode& node, fuse_file_info* fi) {
  if (const int result = CheckFileNode(node); result != 0) return result;
  if (fi == nullptr) return 0;
  const int accessMode = fi->flags & kAccessModeMask;
  if (!IsWritableNode(node) ? accessMode != O_RDONLY : accessMode == kInvalidAccessMode) {
    return -EACCES;
  }
  AcceptOpen(fs, node, fi);
  return 0;
}

int Create(RackFilesystem& fs, const TreeNode& node, fuse_file_info* fi) {
  if (const int result = CheckFileNode(node); result != 0) return result;
  if (!IsWritableNode(node)) return -EACCES;
  if (fi == nullptr) return 0;
  if ((fi->flags & kAccessModeMask) == kInvalidAccessMode) return -EACCES;
  AcceptOpen(fs, node, fi);
  return 0;
}

int Release(RackFilesystem& fs, fuse_file_info* fi) {
  if (fi == nullptr) return 0;
  // Freed at the end of this scope, outside the registry's lock. A record
  // the change watch holds leaves it first: no wake-up may reach it once it
  // is gone.
  const std::unique_ptr<OpenFile> file = fs.OpenFiles.Take(fi->fh);
  if (file != nullptr && file->Watched.load()) fs.Watch.Forget(fi->fh);
  if (file != nullptr) CloseEventStream(fs, *file);
  return 0;
}

int Truncate(RackFilesystem& /*fs*/, const TreeNode& node) {
  if (const int result = CheckFileNode(node); result != 0) return result;
  return !IsWritableNode(node) ? -EACCES : 0;
}

int Utimens(RackFilesystem& fs, const TreeNode& node, const timespec times[2]) {
  if (const int result = CheckFileNode(node); result != 0) return result;
  if (!IsWritableNode(node)) return -EACCES;
  if (times == nullptr) return 0;
  const timespec modified = times[1];
  // The markers ask for an action; they are never times to report.
  if (modified.tv_nsec == UTIME_OMIT) return 0;
  fs.Times.Store(FileTimeKey(node),
                 modified.tv_nsec == UTIME_NOW ? Timespec::FromUtcNow() : modified);
  return 0;
}

}  // namespace rackfs
