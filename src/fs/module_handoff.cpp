#include "fs/module_handoff.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <utility>

#include "fs/file_node.h"
#include "fs/file_operations.h"
#include "fs/file_poll.h"
#include "fs/open_files.h"
#include "fs/request_boundary.h"

namespace rackfs {

namespace {

// The largest content the daemon renders: what a read ever answers.
constexpr size_t kLargestContent = OpenFile::kContentCapacity;

// Who answers a queued request. It is queued once its interrupt is in
// place; then exactly one of the module's thread (Started) and the caller's
// interrupt (Abandoned) takes it. An interrupt that came before it was
// queued (InterruptedEarly) leaves it to the hand-off.
enum State : int { kRegistering, kQueued, kInterruptedEarly, kStarted, kAbandoned };

int Answer(fuse_req_t request, RackFilesystem& fs, const TreeNode& node, fuse_file_info* fi,
           FileOperation operation, size_t size, off_t offset, const char* bytes,
           PollHandle& waiter) {
  switch (operation) {
    case FileOperation::Read: {
      std::array<char, kLargestContent> content;
      const int result = Read(fs, node, content.data(), std::min(size, content.size()), offset, fi);
      if (result < 0) return result;
      fuse_reply_buf(request, content.data(), static_cast<size_t>(result));
      return 0;
    }
    case FileOperation::Write: {
      const int result = Write(fs, node, bytes, size, offset, fi);
      if (result < 0) return result;
      fuse_reply_write(request, static_cast<size_t>(result));
      return 0;
    }
    case FileOperation::Poll: {
      unsigned revents = 0;
      const int result = Poll(fs, node, fi, std::move(waiter), revents);
      if (result < 0) return result;
      fuse_reply_poll(request, revents);
      return 0;
    }
  }
  return -EIO;
}

// libfuse calls it on one of its threads when the caller gave up (with the
// request's own lock held, which the module's thread takes to shut it out),
// or at once from within its registration if the caller gave up before.
void OnInterrupt(fuse_req_t request, void* data) {
  auto& pending = *static_cast<PendingRequest*>(data);
  int state = kRegistering;
  if (pending.State.compare_exchange_strong(state, kInterruptedEarly)) return;
  state = kQueued;
  // The record is the module thread's to give back (its task still holds
  // it); only the request is answered here.
  if (pending.State.compare_exchange_strong(state, kAbandoned)) fuse_reply_err(request, EINTR);
}

// Takes the request from its interrupt: true when it was still waiting,
// and no interrupt call runs for it any more.
bool Claim(PendingRequest& pending) {
  int state = kQueued;
  if (!pending.State.compare_exchange_strong(state, kStarted)) return false;
  fuse_req_interrupt_func(pending.Request, nullptr, nullptr);
  return true;
}

// On the module's thread (serve) or when the queues close before it ran.
void ServePending(ServedFilesystem& served, PendingRequest& pending, bool serve) {
  struct GiveBack {
    PendingRequests& Pool;
    PendingRequest& Record;
    ~GiveBack() { Pool.Give(Record); }
  } giveBack{served.Pending, pending};
  // Abandoned: answered already; the request is libfuse's no more.
  if (!Claim(pending)) return;
  const fuse_req_t request = pending.Request;
  Dispatch(request, [&](ServedFilesystem&) {
    if (!serve) return -kSessionEnded;
    return Answer(request, served.Files, pending.Node, pending.HasOpen ? &pending.Open : nullptr,
                  pending.Operation,
                  pending.Operation == FileOperation::Write ? pending.Bytes.size() : pending.Size,
                  pending.Offset, pending.Bytes.data(), pending.Waiter);
  });
}

int AnswerHere(fuse_req_t request, ServedFilesystem& served, const TreeNode& node,
               fuse_file_info* fi, const FileRequest& what) {
  PollHandle none;
  return Answer(request, served.Files, node, fi, what.Operation, what.Size, what.Offset, what.Bytes,
                what.Waiter != nullptr ? *what.Waiter : none);
}

}  // namespace

bool NeedsModule(const RackFilesystem& /*fs*/, const TreeNode& node, FileOperation operation) {
  // The watchdog file and the inputs' files live in memory.
  if (CheckFileNode(node) != 0 || node.Kind == PathKind::WatchdogFile ||
      node.Kind == PathKind::CountFile || node.Kind == PathKind::EventsFile) {
    return false;
  }
  const ModuleKindInfo& kind = KindInfo(node.KindOfModule);
  switch (operation) {
    case FileOperation::Read:
      // An analog output's driver answers the values last written.
      return kind.Files == FileSet::Digital || kind.Direction == ModuleDirection::Input;
    case FileOperation::Write:
      // A file that takes no writes refuses them without its module.
      return IsWritable(kind, FileKindOf(node));
    case FileOperation::Poll:
      // Only a digital file's poll looks at its module.
      return kind.Files == FileSet::Digital;
  }
  return true;
}

int HandToModule(fuse_req_t request, ServedFilesystem& served, const TreeNode& node,
                 fuse_file_info* fi, const FileRequest& what) {
  if (!NeedsModule(served.Files, node, what.Operation)) {
    return AnswerHere(request, served, node, fi, what);
  }
  int result = 0;
  if (served.Queues.TryServeHere(node.KindOfModule, node.Module,
                                 [&] { result = AnswerHere(request, served, node, fi, what); })) {
    return result;
  }

  PendingRequest& pending = served.Pending.Take();
  try {
    pending.Request = request;
    pending.Node = node;
    pending.HasOpen = fi != nullptr;
    pending.Open = fi != nullptr ? *fi : fuse_file_info{};
    pending.Operation = what.Operation;
    pending.Size = what.Size;
    pending.Offset = what.Offset;
    if (what.Operation == FileOperation::Write) pending.Bytes.assign(what.Bytes, what.Size);
    if (what.Waiter != nullptr) pending.Waiter = std::move(*what.Waiter);
  } catch (...) {
    served.Pending.Give(pending);
    throw;
  }
  pending.State.store(kRegistering);
  fuse_req_interrupt_func(request, OnInterrupt, &pending);
  int state = kRegistering;
  if (!pending.State.compare_exchange_strong(state, kQueued)) {
    // The caller gave up before it was queued.
    fuse_req_interrupt_func(request, nullptr, nullptr);
    served.Pending.Give(pending);
    return -EINTR;
  }
  try {
    served.Queues.Submit(node.KindOfModule, node.Module,
                         [&served, &pending](bool serve) { ServePending(served, pending, serve); });
  } catch (...) {
    // Not queued (no room to be had): answered here, unless its interrupt
    // answered it meanwhile.
    const bool claimed = Claim(pending);
    if (!claimed) fuse_req_interrupt_func(request, nullptr, nullptr);
    served.Pending.Give(pending);
    return claimed ? -EIO : 0;
  }
  return 0;
}

}  // namespace rackfs
