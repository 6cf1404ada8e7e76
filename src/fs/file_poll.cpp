#include "fs/file_poll.h"

#include <poll.h>

#include "fs/change_watch.h"
#include "fs/digital_content.h"
#include "fs/event_files.h"
#include "fs/file_node.h"

namespace rackfs {

namespace {

constexpr unsigned kAlwaysReady = POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM;
constexpr unsigned kChanged = POLLPRI | POLLERR;

// The files a poll waits on: a digital module's or channel's state.
bool IsDigitalStateFile(const TreeNode& node) {
  return node.Kind != PathKind::WatchdogFile && node.Kind != PathKind::CountFile &&
         node.Kind != PathKind::EventsFile && KindInfo(node.KindOfModule).Files == FileSet::Digital;
}

}  // namespace

int Poll(RackFilesystem& fs, const TreeNode& node, fuse_file_info* fi, PollHandle waiter,
         unsigned& revents) {
  if (const int result = CheckFileNode(node); result != 0) return result;
  revents = kAlwaysReady;
  OpenFile* file = fi != nullptr ? OpenFileRegistry::FromHandle(fi->fh) : nullptr;
  if (node.Kind == PathKind::EventsFile) {
    PollEvents(file, std::move(waiter), revents);
    return 0;
  }
  if (!IsDigitalStateFile(node) || file == nullptr) return 0;

  // The waiter is in place before the module is looked at: a change after
  // the look wakes it, a change before it shows in this answer.
  if (waiter) {
    {
      std::lock_guard lock(file->Mutex);
      file->Waiter = std::move(waiter);
    }
    fs.Watch.Watch(*file, node);
  }
  // A module under sampling is answered from its latest look, the one that
  // saw a change and woke every waiter of it: one transfer for them all. A
  // later change is seen by the next sample, which finds the waiter in place.
  ModuleSampling& sampling = fs.Watch.Sampling();
  ModuleSample look;
  if (!sampling.TryLatest(node.KindOfModule, node.Module, look)) {
    look = sampling.Look(node.KindOfModule, node.Module);
  }
  const SeenContent current =
      ContentFor(node, fs.Watch.Shown(node.KindOfModule, node.Module, look));
  std::lock_guard lock(file->Mutex);
  if (!file->LastSeen) file->LastSeen = current;
  if (*file->LastSeen != current) revents |= kChanged;
  return 0;
}

void NoteContentRead(OpenFile& file, const TreeNode& node, std::span<const char> bytes,
                     int32_t length) {
  if (IsDigitalStateFile(node)) file.LastSeen = ContentFromRead(bytes, length);
}

}  // namespace rackfs
