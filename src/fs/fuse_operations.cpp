#include "fs/fuse_operations.h"

#include <cerrno>

#include "fs/attribute_handlers.h"
#include "fs/change_watch.h"
#include "fs/channel_links.h"
#include "fs/file_operations.h"
#include "fs/file_poll.h"
#include "fs/namespace_refusals.h"
#include "fs/rack_filesystem.h"

namespace rackfs {

namespace {

// Runs one handler on the session's filesystem, which arrives as libfuse's
// private data (the pointer handed to its main function).
template <typename Handler>
int Dispatch(Handler&& handler) noexcept {
  try {
    const fuse_context* context = fuse_get_context();
    if (context == nullptr || context->private_data == nullptr) return -EIO;
    return handler(*static_cast<RackFilesystem*>(context->private_data));
  } catch (...) {
    return -EIO;
  }
}

int GetattrCallback(const char* path, struct stat* st, fuse_file_info* /*fi*/) {
  return Dispatch([&](RackFilesystem& fs) { return Getattr(fs, path, st); });
}

int ReaddirCallback(const char* path, void* buffer, fuse_fill_dir_t filler, off_t /*offset*/,
                    fuse_file_info* /*fi*/, fuse_readdir_flags /*flags*/) {
  return Dispatch([&](RackFilesystem& fs) { return Readdir(fs, path, buffer, filler); });
}

int ReadlinkCallback(const char* path, char* buffer, size_t size) {
  return Dispatch([&](RackFilesystem& fs) { return Readlink(fs, path, buffer, size); });
}

int OpenCallback(const char* path, fuse_file_info* fi) {
  return Dispatch([&](RackFilesystem& fs) { return Open(fs, path, fi); });
}

int ReadCallback(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  return Dispatch([&](RackFilesystem& fs) { return Read(fs, path, buffer, size, offset, fi); });
}

int ReleaseCallback(const char* /*path*/, fuse_file_info* fi) {
  return Dispatch([&](RackFilesystem& fs) { return Release(fs, fi); });
}

// The end of the session: records of files still open go with it.
void DestroyCallback(void* userData) {
  if (userData == nullptr) return;
  RackFilesystem& fs = *static_cast<RackFilesystem*>(userData);
  // The sampler first: it reaches the open files' records.
  fs.Watch.Stop();
  fs.OpenFiles.Clear();
}

int PollCallback(const char* path, fuse_file_info* fi, fuse_pollhandle* ph, unsigned* reventsp) {
  // Owned from here on, whatever happens below.
  PollHandle waiter(ph);
  return Dispatch([&](RackFilesystem& fs) {
    if (reventsp == nullptr) return -EIO;
    return Poll(fs, path, fi, std::move(waiter), *reventsp);
  });
}

int WriteCallback(const char* path, const char* buffer, size_t size, off_t offset,
                  fuse_file_info* fi) {
  return Dispatch([&](RackFilesystem& fs) { return Write(fs, path, buffer, size, offset, fi); });
}

int CreateCallback(const char* path, mode_t /*mode*/, fuse_file_info* fi) {
  return Dispatch([&](RackFilesystem& fs) { return Create(fs, path, fi); });
}

int TruncateCallback(const char* path, off_t /*length*/, fuse_file_info* /*fi*/) {
  return Dispatch([&](RackFilesystem& fs) { return Truncate(fs, path); });
}

int UtimensCallback(const char* path, const timespec times[2], fuse_file_info* /*fi*/) {
  return Dispatch([&](RackFilesystem& fs) { return Utimens(fs, path, times); });
}

}  // namespace

void BindOperations(fuse_operations& operations) {
  operations.getattr = GetattrCallback;
  operations.readdir = ReaddirCallback;
  operations.readlink = ReadlinkCallback;
  operations.open = OpenCallback;
  operations.read = ReadCallback;
  operations.write = WriteCallback;
  operations.create = CreateCallback;
  operations.truncate = TruncateCallback;
  operations.utimens = UtimensCallback;
  operations.release = ReleaseCallback;
  operations.destroy = DestroyCallback;
  operations.poll = PollCallback;
  BindNamespaceRefusals(operations);
}

}  // namespace rackfs
