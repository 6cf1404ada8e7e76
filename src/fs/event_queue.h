#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace rackfs {

// One line of a module's events file.
struct EventLine {
  enum class What : uint8_t {
    Change,   // "TIME CHANNEL LEVEL"
    Failed,   // "TIME failed": the module stopped answering
    Answers,  // "TIME answers": and answers again
  };
  timespec Time{};  // the moment of the sample (or the write) that saw it
  What Kind = What::Change;
  uint8_t Channel = 0;
  bool Level = false;
};

// The line's text with its line feed; TIME in rackfs-wait's format.
std::string FormatEventLine(const EventLine& line);
// "TIME lost N" with its line feed.
std::string FormatLostLine(const timespec& time, uint64_t count);

// The stream of one open file description of an events file: the lines
// since it was opened, in order, read as a byte stream. It holds at most
// kCapacity lines; a reader that falls behind loses the oldest, and one line
// "TIME lost N" stands in their place, so that a gap is never silent. A read
// with nothing queued waits parked here, holding no thread: the next line
// (or the end) answers it. Safe for any threads.
class EventQueue {
 public:
  static constexpr size_t kCapacity = 4096;
  // Answers a parked read; the bytes are empty at the end of the stream.
  using Answer = std::function<void(std::string_view bytes)>;

  void Push(const EventLine& line);

  // Bytes of the queued lines, at most `size` (a line that does not fit is
  // continued by the next read); none when nothing is queued.
  std::string Take(size_t size);
  // Takes, or when nothing is queued parks the read and gives nothing; a
  // closed stream gives an empty string at once (the end).
  std::optional<std::string> TakeOrPark(size_t size, uint64_t ticket, Answer answer);
  // Whether the read of the ticket was still parked; it is not answered.
  bool Cancel(uint64_t ticket);

  bool HasLines() const;
  bool Closed() const;
  // Wakes the poll waiter once, when the next line comes (replaces an
  // earlier one).
  void SetWaiter(std::function<void()> wake);

  // The end: parked reads are answered with the end, later reads get the
  // rest of the lines and then the end.
  void Close();

  // Lines held now, the lost line counted (for tests).
  size_t Size() const;

 private:
  struct Parked {
    uint64_t Ticket;
    size_t Size;
    Answer Reply;
  };

  bool HasLinesLocked() const { return !partial_.empty() || lost_ > 0 || !lines_.empty(); }
  std::string TakeLocked(size_t size);

  mutable std::mutex mutex_;
  std::deque<EventLine> lines_;
  uint64_t lost_ = 0;  // lines dropped since the reader last took the lost line
  timespec lostTime_{};
  std::string partial_;  // the rest of a line a read took only in part
  std::deque<Parked> parked_;
  std::function<void()> waiter_;
  bool closed_ = false;
};

}  // namespace rackfs
