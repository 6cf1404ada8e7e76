#include "app/timestamp_map.h"

#include <mutex>

namespace rackfs {

timespec TimestampMap::GetOrAdd(std::string_view path, timespec value) {
  Shard& shard = ShardFor(path);
  {
    std::shared_lock lock(shard.mutex);
    if (auto it = shard.entries.find(path); it != shard.entries.end()) return it->second;
  }
  std::unique_lock lock(shard.mutex);
  // Another thread may have inserted the key between the two locks; emplace
  // keeps its value, so both callers report the same stored time.
  return shard.entries.emplace(std::string(path), value).first->second;
}

void TimestampMap::Store(std::string_view path, timespec value) {
  Shard& shard = ShardFor(path);
  std::unique_lock lock(shard.mutex);
  if (auto it = shard.entries.find(path); it != shard.entries.end()) {
    it->second = value;
  } else {
    shard.entries.emplace(std::string(path), value);
  }
}

bool TimestampMap::TryGet(std::string_view path, timespec& value) const {
  const Shard& shard = ShardFor(path);
  std::shared_lock lock(shard.mutex);
  auto it = shard.entries.find(path);
  if (it == shard.entries.end()) return false;
  value = it->second;
  return true;
}

size_t TimestampMap::Size() const {
  size_t total = 0;
  for (const Shard& shard : shards_) {
    std::shared_lock lock(shard.mutex);
    total += shard.entries.size();
  }
  return total;
}

}  // namespace rackfs
