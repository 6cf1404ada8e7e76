/*
 * Queues event lines for one reader and hands them out as a byte stream. Push adds a line, serves
 * parked reads and fires the poll waiter; Take and TakeOrPark drain through TakeLocked, which
 * formats lines only when they are read. One mutex guards all state, and callbacks are collected
 * under it but run after it is released.
 */
#include "fs/event_queue.h"

#include <utility>
#include <vector>

#include "common/local_timestamp.h"

namespace rackfs {

std::string FormatEventLine(const EventLine& line) {
  std::string text = LocalTimestamp(line.Time);
  switch (line.Kind) {
    case EventLine::What::Change:
      text += ' ';
      text += std::to_string(line.Channel);
      text += line.Level ? " 1" : " 0";
      break;
    case EventLine::What::Failed:
      text += " failed";
      break;
    case EventLine::What::Answers:
      text += " answers";
      break;
  }
  text += '\n';
  return text;
}

std::string FormatLostLine(const timespec& time, uint64_t count) {
  return LocalTimestamp(time) + " lost " + std::to_string(count) + "\n";
}

void EventQueue::Push(const EventLine& line) {
  std::vector<std::pair<Answer, std::string>> answers;
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // Room for the new line and for the lost line standing in for those
    // that go.
    while (!lines_.empty() && lines_.size() + (lost_ > 0 ? 1 : 0) + 1 > kCapacity) {
      lostTime_ = lines_.front().Time;
      lines_.pop_front();
      ++lost_;
    }
    lines_.push_back(line);
    // Reads park only while nothing is queued, so they share this one line. If the first has a
    // small size, the rest goes to partial_ and serves the next.
    while (!parked_.empty() && HasLinesLocked()) {
      Parked parked = std::move(parked_.front());
      parked_.pop_front();
      answers.emplace_back(std::move(parked.Reply), TakeLocked(parked.Size));
    }
    wake = std::move(waiter_);
    waiter_ = nullptr;
  }
  // Answered outside the lock: a reply may take its time in the kernel.
  for (auto& [answer, bytes] : answers) answer(bytes);
  if (wake) wake();
}

// Order matters: the rest of a cut line comes first, then the lost line, then the queued lines,
// which are newer than those lost. The caller holds the mutex.
std::string EventQueue::TakeLocked(size_t size) {
  std::string bytes = std::move(partial_);
  partial_.clear();
  // With 8 bytes left over and a size of 5, 5 go out and 3 stay.
  if (bytes.size() > size) {
    partial_ = bytes.substr(size);
    bytes.resize(size);
    return bytes;
  }
  while (bytes.size() < size && (lost_ > 0 || !lines_.empty())) {
    std::string text;
    if (lost_ > 0) {
      text = FormatLostLine(lostTime_, lost_);
      lost_ = 0;
    } else {
      text = FormatEventLine(lines_.front());
      lines_.pop_front();
    }
    const size_t room = size - bytes.size();
    if (text.size() > room) {
      partial_ = text.substr(room);
      text.resize(room);
    }
    bytes += text;
  }
  return bytes;
}

std::string EventQueue::Take(size_t size) {
  std::lock_guard lock(mutex_);
  return TakeLocked(size);
}

std::optional<std::string> EventQueue::TakeOrPark(size_t size, uint64_t ticket, Answer answer) {
  std::lock_guard lock(mutex_);
  // Checked and parked under one lock, so no Push can slip in between and leave the read waiting
  // beside a queued line.
  if (HasLinesLocked() || closed_ || size == 0) return TakeLocked(size);
  parked_.push_back(Parked{ticket, size, std::move(answer)});
  return std::nullopt;
}

bool EventQueue::Cancel(uint64_t ticket) {
  std::lock_guard lock(mutex_);
  for (auto it = parked_.begin(); it != parked_.end(); ++it) {
    if (it->Ticket == ticket) {
      // Push and Close also remove a read under the lock before answering, so a read found here
      // has no answer on its way and the caller may give one.
      parked_.erase(it);
      return true;
    }
  }
  return false;
}

bool EventQueue::HasLines() const {
  std::lock_guard lock(mutex_);
  return HasLinesLocked();
}

bool EventQueue::Closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void EventQueue::SetWaiter(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  waiter_ = std::move(wake);
}

void EventQueue::Close() {
  std::deque<Parked> parked;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    parked.swap(parked_);
    waiter_ = nullptr;
  }
  for (Parked& read : parked) read.Reply(std::string_view());
}

size_t EventQueue::Size() const {
  std::lock_guard lock(mutex_);
  return lines_.size() + (lost_ > 0 ? 1 : 0);
}

}  // namespace rackfs
