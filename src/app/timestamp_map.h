#pragma once

#include <array>
#include <ctime>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace rackfs {

// Path -> time, safe for concurrent readers and writers. Lookups of a present
// key take only a shared lock on one shard; inserting and storing lock one
// shard exclusively. Each get-or-add and each store is atomic for its key.
class TimestampMap {
 public:
  // The path's time, inserting `value` first when the path has none.
  timespec GetOrAdd(std::string_view path, timespec value);
  // Inserts or overwrites the path's time.
  void Store(std::string_view path, timespec value);
  bool TryGet(std::string_view path, timespec& value) const;
  size_t Size() const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<std::string, timespec, Hash, std::equal_to<>> entries;
  };
  static constexpr size_t kShards = 16;

  Shard& ShardFor(std::string_view path) { return shards_[Hash{}(path) % kShards]; }
  const Shard& ShardFor(std::string_view path) const { return shards_[Hash{}(path) % kShards]; }

  std::array<Shard, kShards> shards_;
};

}  // namespace rackfs
