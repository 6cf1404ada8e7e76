#include "fs/pending_requests.h"

namespace rackfs {

PendingRequest& PendingRequests::Take() {
  std::lock_guard lock(mutex_);
  if (free_.empty()) {
    records_.push_back(std::make_unique<PendingRequest>());
    // Room for every record there is, so that giving one back never
    // allocates.
    free_.reserve(records_.size());
    return *records_.back();
  }
  PendingRequest* record = free_.back();
  free_.pop_back();
  return *record;
}

void PendingRequests::Give(PendingRequest& record) {
  record.Waiter.Reset();
  record.Request = nullptr;
  record.Bytes.clear();
  std::lock_guard lock(mutex_);
  free_.push_back(&record);
}

}  // namespace rackfs
