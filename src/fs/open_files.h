#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "fs/content_lengths.h"
#include "fs/event_queue.h"
#include "fs/module_sampling.h"
#include "fuse/poll_handle.h"
#include "modules/module_kinds.h"

namespace rackfs {

// A file's content as one look at its module found it: the bytes, or a read
// that failed (a failure is a content of its own, so that a module going
// away and coming back both count as changes).
struct SeenContent {
  static constexpr size_t kCapacity = kLargestContent;

  bool Failed = false;
  int32_t Length = 0;
  std::array<char, kCapacity> Bytes{};

  bool operator==(const SeenContent&) const = default;
};

// What one open of a file keeps between its calls. libfuse hands the same
// record (through the file handle) to every thread that uses that open file,
// so everything below Mutex is read and written only while holding it.
struct OpenFile {
  // The largest content of any file in the tree (an analog channel file).
  static constexpr size_t kContentCapacity = SeenContent::kCapacity;

  // Set once the change watch holds the record: only then must its release
  // go through the watch (whose lock every release would take otherwise).
  // Claimed by the one poll that adds it; Watched is set (after the module
  // below) once it is added.
  std::atomic<bool> WatchClaimed{false};
  std::atomic<bool> Watched{false};
  ModuleKind WatchedKind{};
  int32_t WatchedModule = 0;

  std::mutex Mutex;

  // The content rendered by the read sequence in progress: taken at a read
  // at offset 0 and served to every later read of the sequence, so that one
  // reader never sees two samples mixed.
  bool HasSample = false;
  std::array<char, kContentCapacity> Sample{};
  int32_t SampleLength = 0;

  // For poll on a digital file: what this open file last read (set by every
  // read that samples, or by the first poll before any read), and the
  // waiter to wake once the file's content differs from it.
  std::optional<SeenContent> LastSeen;
  PollHandle Waiter;

  // For an events file: this open file description's stream, and the
  // sampling of its module for as long as it is open. Set by the open,
  // before any other call can reach the record.
  std::shared_ptr<EventQueue> Events;
  ModuleSampling::Lease EventsSampled;
  ModuleKind EventsKind{};
  int32_t EventsModule = 0;
};

// Owns the records of every open file. An open adds one and hands its address
// to libfuse as the file handle; the release of that handle removes it.
// Records still open when the session ends die with the registry (or with
// Clear).
class OpenFileRegistry {
 public:
  OpenFile& Add();
  // Removes the record and hands it over (the caller frees it, outside the
  // registry's lock); null for a handle that names no record.
  std::unique_ptr<OpenFile> Take(uint64_t handle);
  size_t Size() const;
  void Clear();

  static uint64_t HandleOf(const OpenFile& file) { return reinterpret_cast<uintptr_t>(&file); }
  // The record a handle names, or null for handle 0 (an open that kept
  // nothing). Only valid between the open that made the handle and its
  // release, which libfuse guarantees for the calls it makes with it.
  static OpenFile* FromHandle(uint64_t handle) {
    return reinterpret_cast<OpenFile*>(static_cast<uintptr_t>(handle));
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<uint64_t, std::unique_ptr<OpenFile>> files_;
};

}  // namespace rackfs
