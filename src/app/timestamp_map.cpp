#include "app/timestamp_map.h"

#include <mutex>

namespace rackfs {

timespec TimestampMap::GetOrAdd(Key file, timespec value) {
  Shard& shard = ShardFor(file);
  {
    std::shared_lock lock(shard.mutex);
    if (auto it = shard.entries.find(file); it != shard.entries.end()) return it->second;
  }
  std::unique_lock lock(shard.mutex);
  // Another thread may have inserted the key between the two locks; emplace
  // keeps its value, so both callers report the same stored time.
  return shard.entries.emplace(file, value).first->second;
}

void TimestampMap::Store(Key file, timespec value) {
  Shard& shard = ShardFor(file);
  std::unique_lock lock(shard.mutex);
  shard.entries.insert_or_assign(file, value);
}

bool TimestampMap::TryGet(Key file, timespec& value) const {
  const Shard& shard = ShardFor(file);
  std::shared_lock lock(shard.mutex);
  auto it = shard.entries.find(file);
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
