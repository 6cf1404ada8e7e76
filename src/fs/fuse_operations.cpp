#include "fs/fuse_operations.h"

#include <cerrno>

#include "app/program_state.h"
#include "fs/attribute_handlers.h"
#include "fs/change_watch.h"
#include "fs/file_operations.h"
#include "fs/file_poll.h"
#include "fs/namespace_refusals.h"

namespace rackfs {

namespace {

// Runs one handler on the session's state, which arrives as libfuse's user
// data (the pointer handed to its main function).
template <typename Handler>
int Dispatch(Handler&& handler) noexcept {
  try {
    const fuse_context* context = fuse_get_context();
    if (context == nullptr || context->private_data == nullptr) return -EIO;
    return handler(*static_cast<ProgramState*>(context->private_data));
  } catch (...) {
    return -EIO;
  }
}

int GetattrCallback(const char* path, struct stat* st, fuse_file_info* /*fi*/) {
  return Dispatch([&](ProgramState& state) { return Getattr(state, path, st); });
}

int ReaddirCallback(const char* path, void* buffer, fuse_fill_dir_t filler, off_t /*offset*/,
                    fuse_file_info* /*fi*/, fuse_readdir_flags /*flags*/) {
  return Dispatch([&](ProgramState& state) { return Readdir(state, path, buffer, filler); });
}

int OpenCallback(const char* path, fuse_file_info* fi) {
  return Dispatch([&](ProgramState& state) { return Open(state, path, fi); });
}

int ReadCallback(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  return Dispatch([&](ProgramState& state) { return Read(state, path, buffer, size, offset, fi); });
}

int ReleaseCallback(const char* /*path*/, fuse_file_info* fi) {
  return Dispatch([&](ProgramState& state) { return Release(state, fi); });
}

// The end of the session: records of files still open go with it.
void DestroyCallback(void* userData) {
  if (userData == nullptr) return;
  ProgramState& state = *static_cast<ProgramState*>(userData);
  // The sampler first: it reaches the open files' records.
  if (state.Watch != nullptr) state.Watch->Stop();
  state.OpenFiles.Clear();
}

int PollCallback(const char* path, fuse_file_info* fi, fuse_pollhandle* ph, unsigned* reventsp) {
  // Owned from here on, whatever happens below.
  PollHandle waiter(ph);
  return Dispatch([&](ProgramState& state) {
    if (reventsp == nullptr) return -EIO;
    return Poll(state, path, fi, std::move(waiter), *reventsp);
  });
}

int WriteCallback(const char* path, const char* buffer, size_t size, off_t offset,
                  fuse_file_info* /*fi*/) {
  return Dispatch([&](ProgramState& state) { return Write(state, path, buffer, size, offset); });
}

int CreateCallback(const char* path, mode_t /*mode*/, fuse_file_info* fi) {
  return Dispatch([&](ProgramState& state) { return Create(state, path, fi); });
}

int TruncateCallback(const char* path, off_t /*length*/, fuse_file_info* /*fi*/) {
  return Dispatch([&](ProgramState& state) { return Truncate(state, path); });
}

int UtimensCallback(const char* path, const timespec times[2], fuse_file_info* /*fi*/) {
  return Dispatch([&](ProgramState& state) { return Utimens(state, path, times); });
}

}  // namespace

void BindOperations(fuse_operations& operations) {
  operations.getattr = GetattrCallback;
  operations.readdir = ReaddirCallback;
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
