#include "common/line_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <latch>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace rackfs {
namespace {

using namespace std::chrono_literals;

// A pipe of one page that the test reads only when it chooses to: a reader
// that is stuck, then one that takes everything.
class StuckPipe {
 public:
  StuckPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read_ = fds[0];
    write_ = fds[1];
    ::fcntl(write_, F_SETPIPE_SZ, 4096);
  }
  ~StuckPipe() {
    ::close(read_);
    ::close(write_);
  }
  int WriteEnd() const { return write_; }

  // Fills the pipe, so that the next write of anyone waits for a reader.
  void Fill() {
    const int flags = ::fcntl(write_, F_GETFL);
    ::fcntl(write_, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, '#');
    while (::write(write_, block.data(), block.size()) > 0) {
    }
    ::fcntl(write_, F_SETFL, flags);
  }
  // Everything that arrives within `quiet` of the previous bytes.
  std::string ReadUntilQuiet(std::chrono::milliseconds quiet) {
    std::string all;
    char buffer[65536];
    pollfd p{read_, POLLIN, 0};
    while (::poll(&p, 1, static_cast<int>(quiet.count())) > 0) {
      const ssize_t n = ::read(read_, buffer, sizeof buffer);
      if (n <= 0) break;
      all.append(buffer, static_cast<size_t>(n));
    }
    return all;
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

// Runs `work` on a thread; false when it has not finished within `limit`
// (it then finishes on its own once the test unblocks it).
template <typename Work>
bool FinishesWithin(std::chrono::milliseconds limit, Work work, std::thread& thread) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  thread = std::thread([work, done = std::move(done)]() mutable {
    work();
    done.set_value();
  });
  return finished.wait_for(limit) == std::future_status::ready;
}

TEST(LineQueueTest, AStuckReaderDelaysNoPrinterAndLosesOnlyCountedLines) {
  StuckPipe pipe;
  pipe.Fill();
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 2000;  // all together well past the capacity
  {
    LineQueue queue(pipe.WriteEnd());
    std::thread printers;
    const bool finished = FinishesWithin(
        10s,
        [&] {
          std::latch start(kThreads);
          std::vector<std::jthread> threads;
          for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
              start.arrive_and_wait();
              for (int i = 0; i < kLinesEach; ++i) {
                queue.Push(pipe.WriteEnd(), "printer " + std::to_string(t) + " line " +
                                                std::to_string(i) + " " + std::string(40, 'x') +
                                                "\n");
              }
            });
          }
        },
        printers);
    EXPECT_TRUE(finished) << "printing waited for the reader";
    // The reader is stuck: draining gives up.
    EXPECT_FALSE(queue.Drain(200ms));
    // A reader again: everything queued and the note of the dropped lines
    // come out, whole and in order.
    std::string out;
    std::thread reader([&] { out = pipe.ReadUntilQuiet(1000ms); });
    EXPECT_TRUE(queue.Drain(5000ms));
    reader.join();
    printers.join();

    ASSERT_EQ(out.substr(0, out.find_first_not_of('#')).size() % 4096, 0u);
    std::istringstream lines(out.substr(out.find_first_not_of('#')));
    const std::regex printed("printer ([0-9]) line ([0-9]+) x{40}");
    const std::regex dropped("([0-9]+) lines? of the log dropped: it was not read in time\\.");
    std::map<int, int> next;  // the next line each printer may show
    uint64_t shown = 0;
    uint64_t counted = 0;
    int notes = 0;
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_match(line, m, printed)) {
        const int t = std::stoi(m[1]);
        const int i = std::stoi(m[2]);
        EXPECT_GE(i, next[t]) << "out of order: " << line;
        next[t] = i + 1;
        ++shown;
      } else if (std::regex_match(line, m, dropped)) {
        counted += std::stoull(m[1]);
        ++notes;
      } else {
        ADD_FAILURE() << "not a whole line: " << line;
      }
    }
    EXPECT_EQ(shown + counted, uint64_t{kThreads} * kLinesEach);
    EXPECT_GE(shown, LineQueue::kCapacityLines);
    EXPECT_GE(notes, 1);
  }
}

TEST(LineQueueTest, LinesGoOutInTheOrderTheyCameAcrossDescriptors) {
  StuckPipe out;
  StuckPipe err;
  LineQueue queue(err.WriteEnd());
  // Whatever goes to one descriptor waits for what came before it on the
  // other: the writer keeps one order for both.
  err.Fill();
  queue.Push(err.WriteEnd(), "first\n");
  queue.Push(out.WriteEnd(), "second\n");
  EXPECT_EQ(out.ReadUntilQuiet(200ms), "");
  std::string errText;
  std::thread reader([&] { errText = err.ReadUntilQuiet(500ms); });
  EXPECT_TRUE(queue.Drain(5000ms));
  reader.join();
  EXPECT_EQ(errText.substr(errText.find_first_not_of('#')), "first\n");
  EXPECT_EQ(out.ReadUntilQuiet(200ms), "second\n");
}

TEST(LineQueueTest, TheNoteOfDroppedLinesCountsThem) {
  EXPECT_EQ(LineQueue::DroppedLine(1), "1 line of the log dropped: it was not read in time.\n");
  EXPECT_EQ(LineQueue::DroppedLine(37), "37 lines of the log dropped: it was not read in time.\n");
}

}  // namespace
}  // namespace rackfs
