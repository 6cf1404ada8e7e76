#include "fs/event_files.h"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "fs/rack_inputs.h"

namespace rackfs {

namespace {

// The most one read takes; the kernel asks for no more than its own limit.
constexpr size_t kLargestRead = 1 << 20;

uint64_t TicketOf(fuse_req_t request) {
  return reinterpret_cast<uintptr_t>(request);
}

// libfuse's call when the kernel interrupts a read: a read still parked
// leaves its stream and is answered EINTR; one already answered is left.
void OnInterrupt(fuse_req_t request, void* data) {
  if (static_cast<EventQueue*>(data)->Cancel(TicketOf(request))) fuse_reply_err(request, EINTR);
}

}  // namespace

void OpenEventStream(RackFilesystem& fs, const TreeNode& node, OpenFile& file) {
  RackInputs* inputs = fs.Watch.Inputs();
  ModuleLevels* levels =
      inputs != nullptr ? inputs->Levels(node.KindOfModule, node.Module) : nullptr;
  if (levels == nullptr) return;
  // The stream first: the first sample of its module is its start.
  file.Events = levels->OpenStream();
  file.EventsKind = node.KindOfModule;
  file.EventsModule = node.Module;
  file.EventsSampled = inputs->Sampling().KeepSampled(node.KindOfModule, node.Module);
}

void CloseEventStream(RackFilesystem& fs, OpenFile& file) {
  if (!file.Events) return;
  file.EventsSampled.Reset();
  RackInputs* inputs = fs.Watch.Inputs();
  ModuleLevels* levels =
      inputs != nullptr ? inputs->Levels(file.EventsKind, file.EventsModule) : nullptr;
  if (levels != nullptr) levels->CloseStream(*file.Events);
  file.Events->Close();
}

int ReadEvents(fuse_req_t request, OpenFile* file, size_t size, int flags) {
  if (file == nullptr || !file->Events) return -EBADF;
  EventQueue& queue = *file->Events;
  const size_t wanted = std::min(size, kLargestRead);
  if ((flags & O_NONBLOCK) != 0) {
    const std::string bytes = queue.Take(wanted);
    if (bytes.empty() && !queue.Closed() && wanted != 0) return -EAGAIN;
    fuse_reply_buf(request, bytes.data(), bytes.size());
    return 0;
  }
  // In place before the read can park: an interrupt from here on finds it.
  fuse_req_interrupt_func(request, OnInterrupt, &queue);
  const std::optional<std::string> bytes = queue.TakeOrPark(
      wanted, TicketOf(request),
      [request](std::string_view lines) { fuse_reply_buf(request, lines.data(), lines.size()); });
  if (bytes) {
    fuse_reply_buf(request, bytes->data(), bytes->size());
    return 0;
  }
  // An interrupt that came before the read was parked found nothing to end.
  if (fuse_req_interrupted(request) && queue.Cancel(TicketOf(request))) {
    fuse_reply_err(request, EINTR);
  }
  return 0;
}

void PollEvents(OpenFile* file, PollHandle waiter, unsigned& revents) {
  revents = 0;
  if (file == nullptr || !file->Events) {
    revents = POLLERR;
    return;
  }
  EventQueue& queue = *file->Events;
  // The waiter is in place before the queue is looked at: a line after the
  // look wakes it, a line before it shows in this answer.
  if (waiter) {
    auto handle = std::make_shared<PollHandle>(std::move(waiter));
    queue.SetWaiter([handle] { handle->Notify(); });
  }
  if (queue.HasLines() || queue.Closed()) revents = POLLIN | POLLRDNORM;
}

}  // namespace rackfs
