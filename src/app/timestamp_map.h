#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <shared_mutex>
#include <unordered_map>

namespace rackfs {

// File -> time, safe for concurrent readers and writers. A file is named by
// its key (the filesystem derives it from the resolved node, so every
// spelling of one file's path has the same key, and the map never holds more
// entries than the tree has files). Lookups of a present key take only a
// shared lock on one shard; inserting and storing lock one shard
// exclusively. Each get-or-add and each store is atomic for its key.
class TimestampMap {
 public:
  using Key = uint32_t;

  // The file's time, inserting `value` first when the file has none.
  timespec GetOrAdd(Key file, timespec value);
  // Inserts or overwrites the file's time.
  void Store(Key file, timespec value);
  bool TryGet(Key file, timespec& value) const;
  size_t Size() const;

 private:
  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<Key, timespec> entries;
  };
  static constexpr size_t kShards = 16;

  Shard& ShardFor(Key file) { return shards_[file % kShards]; }
  const Shard& ShardFor(Key file) const { return shards_[file % kShards]; }

  std::array<Shard, kShards> shards_;
};

}  // namespace rackfs
