#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include "fs/content_render.h"
#include "fs/file_failures.h"
#include "fs/file_node.h"
#include "fs/file_operations.h"
#include "fs/file_poll.h"
#include "fs/open_files.h"
#include "fs/rack_inputs.h"

namespace rackfs {

namespace {

constexpr uint64_t kMaxTransfer = std::numeric_limits<int32_t>::max();

// A failed read must not look like a real reading of 0 V: the read fails and
// says why, within the file's share of the log.
int ReportReadFailure(RackFilesystem& fs, const TreeNode& node, std::string line) {
  ReportFileFailure(fs, node, std::move(line));
  return -EIO;
}

std::string AnalogReadFailure(const TreeNode& node, const char* message) {
  return BusFailureLine(BusAccess::Read, node.KindOfModule, node.Module, node.Channel, message);
}

}  // namespace

int32_t CopyToFuseBuffer(const char* content, int32_t length, char* destination, size_t size,
                         off_t offset) {
  const auto start = static_cast<uint64_t>(offset);
  if (start > kMaxTransfer) return 0;
  if (length <= 0 || start >= static_cast<uint64_t>(length)) return 0;
  const uint64_t available = static_cast<uint64_t>(length) - start;
  const uint64_t wanted = std::min<uint64_t>(size, kMaxTransfer);
  const uint64_t count = std::min(available, wanted);
  if (count == 0) return 0;
  std::memcpy(destination, content + start, count);
  return static_cast<int32_t>(count);
}

namespace {

// What a read of a digital module saw, for the module's other waiters and
// listeners once the reader's own open file holds it.
struct DigitalLook {
  std::chrono::steady_clock::time_point Started;
  bool Taken = false;
  bool Ok = false;
  uint16_t Word = 0;
};

// Renders the node's whole content into the area; its length, or a negated
// errno value.
int32_t RenderContent(RackFilesystem& fs, const TreeNode& node,
                      std::span<char, kLargestContent> content, DigitalLook& look) {
  ModuleTables& modules = fs.Modules;
  // A digital module that cannot be read fails the read, as a failed
  // conversion does.
  switch (node.Kind) {
    case PathKind::ModuleStateText:
    case PathKind::ModuleStateBinary:
    case PathKind::ChannelStateText:
    case PathKind::ChannelStateBinary: {
      uint16_t state = 0;
      std::string failure;
      look.Taken = true;
      look.Started = std::chrono::steady_clock::now();
      look.Ok = TryReadModuleState(modules, node.KindOfModule, node.Module, state, failure);
      look.Word = state;
      if (!look.Ok) return ReportReadFailure(fs, node, std::move(failure));
      // Debounced channels read as the samples so far have them.
      const ModuleSample shown =
          fs.Watch.Shown(node.KindOfModule, node.Module, ModuleSample{{}, {}, true, state});
      return RenderContent(node, shown.Word, content.first<kAnalogContentArea>());
    }
    case PathKind::AnalogChannelFile:
      try {
        return RenderContent(modules, node, content.first<kAnalogContentArea>());
      } catch (const std::exception& e) {
        return ReportReadFailure(fs, node, AnalogReadFailure(node, e.what()));
      }
    case PathKind::CountFile: {
      RackInputs* inputs = fs.Watch.Inputs();
      const uint64_t count =
          inputs != nullptr ? inputs->Counts().Value(node.KindOfModule, node.Module, node.Channel)
                            : 0;
      const std::string text = std::to_string(count) + "\n";
      return static_cast<int32_t>(text.copy(content.data(), content.size()));
    }
    case PathKind::EventsFile:
      // Its reads are the stream's (ReadEvents).
      return 0;
    case PathKind::WatchdogFile: {
      const std::string text = fs.Watchdog != nullptr ? fs.Watchdog->StatusText() : std::string();
      return static_cast<int32_t>(text.copy(content.data(), content.size()));
    }
    default:
      return -EISDIR;
  }
}

void PublishLook(RackFilesystem& fs, const TreeNode& node, const DigitalLook& look) {
  if (look.Taken) {
    fs.Watch.Sampling().Publish(node.KindOfModule, node.Module, look.Ok, look.Word, look.Started);
  }
}

}  // namespace

int Read(RackFilesystem& fs, const TreeNode& node, char* buffer, size_t size, off_t offset,
         fuse_file_info* fi) {
  if (const int result = CheckFileNode(node); result != 0) return result;

  OpenFile* file = fi != nullptr ? OpenFileRegistry::FromHandle(fi->fh) : nullptr;
  DigitalLook look;
  std::array<char, kLargestContent> content{};
  if (file == nullptr) {
    // No open file to keep a sample with: the call is a read sequence of
    // its own.
    const int32_t length = RenderContent(fs, node, content, look);
    PublishLook(fs, node, look);
    if (length < 0) return length;
    return CopyToFuseBuffer(content.data(), length, buffer, size, offset);
  }

  // A read at offset 0 starts a read sequence with a fresh sample; later
  // offsets continue from it, so a reader taking the file in pieces gets
  // pieces of one value, and the read at the end (cat makes one) costs no
  // bus traffic. The sample is taken without the open file's lock (which a
  // wake-up of its waiter takes) and put in place whole under it, so threads
  // sharing this open file never see a half-written sample.
  {
    std::lock_guard lock(file->Mutex);
    if (offset != 0 && file->HasSample) {
      return CopyToFuseBuffer(file->Sample.data(), file->SampleLength, buffer, size, offset);
    }
  }
  const int32_t length = RenderContent(fs, node, content, look);
  int32_t copied = length;
  {
    std::lock_guard lock(file->Mutex);
    NoteContentRead(*file, node, content, length);
    file->HasSample = length >= 0;
    if (length >= 0) {
      std::copy_n(content.begin(), static_cast<size_t>(length), file->Sample.begin());
      file->SampleLength = length;
      copied = CopyToFuseBuffer(file->Sample.data(), length, buffer, size, offset);
    }
  }
  // After the reader's own open file took it: that one has seen it.
  PublishLook(fs, node, look);
  return copied;
}

}  // namespace rackfs
