#include "app/session_liveness.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "app/service_notify.h"
#include "child_process.h"
#include "common/unique_fd.h"

namespace rackfs {
namespace {

using namespace std::chrono_literals;

// The service manager's end: a datagram socket the test binds, named in
// NOTIFY_SOCKET for the life of the object.
class Manager {
 public:
  explicit Manager(const std::string& name, bool abstract = false) {
    fd_.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, name.c_str(), sizeof address.sun_path - 1);
    socklen_t size = sizeof address;
    if (abstract) {
      address.sun_path[0] = '\0';
      size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    }
    bound_ = ::bind(fd_.Get(), reinterpret_cast<const sockaddr*>(&address), size) == 0;
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
  }
  ~Manager() {
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ::unsetenv("WATCHDOG_PID");
  }
  bool Bound() const { return bound_; }
  std::optional<std::string> Next(std::chrono::milliseconds timeout) {
    pollfd ready{fd_.Get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char buffer[512];
    const ssize_t got = ::recv(fd_.Get(), buffer, sizeof buffer, 0);
    return got < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, got));
  }

 private:
  UniqueFd fd_;
  bool bound_ = false;
};

class ServiceNotifyTest : public testing::Test {
 protected:
  void SetUp() override { dir_ = testing_support::MakeTempDir("rackfs-notify"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(ServiceNotifyTest, SendsToAPathOrAnAbstractNameAndNothingWithoutOne) {
  {
    Manager manager(dir_ + "/socket");
    ASSERT_TRUE(manager.Bound());
    EXPECT_TRUE(ServiceNotify::Send("READY=1"));
    EXPECT_EQ(manager.Next(1s), "READY=1");
  }
  {
    Manager manager("@rackfs-notify-test-" + std::to_string(::getpid()), true);
    ASSERT_TRUE(manager.Bound());
    EXPECT_TRUE(ServiceNotify::Send("STOPPING=1"));
    EXPECT_EQ(manager.Next(1s), "STOPPING=1");
  }
  for (const char* unusable : {"", "relative", "@"}) {
    ::setenv("NOTIFY_SOCKET", unusable, 1);
    EXPECT_FALSE(ServiceNotify::Enabled()) << unusable;
    EXPECT_FALSE(ServiceNotify::Send("READY=1")) << unusable;
  }
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(ServiceNotify::Send("READY=1"));
}

TEST_F(ServiceNotifyTest, TheWatchdogIntervalIsForThisProcessOnly) {
  Manager manager(dir_ + "/socket");
  const std::string self = std::to_string(::getpid());
  const struct {
    const char* usec;
    std::optional<std::string> pid;
    long long expected;
  } cases[] = {
      {"2000000", std::nullopt, 2000000},
      {"2000000", self, 2000000},
      {"2000000", "1", 0},
      {"0", std::nullopt, 0},
      {"-5", std::nullopt, 0},
      {"10s", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    ::setenv("WATCHDOG_USEC", c.usec, 1);
    if (c.pid) {
      ::setenv("WATCHDOG_PID", c.pid->c_str(), 1);
    } else {
      ::unsetenv("WATCHDOG_PID");
    }
    EXPECT_EQ(ServiceNotify::WatchdogMicroseconds(), c.expected) << c.usec;
  }
}

// A probe the test holds: it answers at once, or waits until released, as a
// hung session would.
class HeldProbe {
 public:
  bool operator()() {
    std::unique_lock lock(mutex_);
    ++asked_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    return answers_;
  }
  void Hold(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
    changed_.notify_all();
  }
  void Answer(bool answers) {
    std::lock_guard lock(mutex_);
    answers_ = answers;
  }
  int Asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  // Waits until the probe has been asked `count` times in all.
  bool WaitAsked(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return asked_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool answers_ = true;
  int asked_ = 0;
};

// READY=1 comes after the first answer and pings after each later one: a
// probe that waits (a session that does not answer) holds them back.
TEST_F(ServiceNotifyTest, PingsFollowOnlyAnswersOfTheSession) {
  Manager manager(dir_ + "/socket");
  HeldProbe probe;
  probe.Answer(false);
  SessionLiveness liveness;
  liveness.Start([&probe] { return probe(); }, "Serving /mnt: digital-output 0", 30ms);
  // Not answering yet: no readiness.
  ASSERT_TRUE(probe.WaitAsked(2));
  EXPECT_EQ(manager.Next(0ms), std::nullopt);
  probe.Answer(true);
  EXPECT_EQ(manager.Next(10s), "READY=1\nSTATUS=Serving /mnt: digital-output 0");
  EXPECT_EQ(manager.Next(10s), "WATCHDOG=1");

  // Hung: the probe in flight waits, and nothing is sent meanwhile, however
  // long that is.
  probe.Hold(true);
  while (manager.Next(200ms)) {
  }
  EXPECT_EQ(manager.Next(300ms), std::nullopt);
  probe.Hold(false);
  EXPECT_EQ(manager.Next(10s), "WATCHDOG=1");

  // A stop returns at once even while a probe waits; the thread ends once
  // the probe returns.
  probe.Hold(true);
  liveness.RequestStop();
  probe.Hold(false);
}

TEST_F(ServiceNotifyTest, NothingRunsWithoutTheManager) {
  ::unsetenv("NOTIFY_SOCKET");
  HeldProbe probe;
  {
    SessionLiveness liveness;
    liveness.Start([&probe] { return probe(); }, "status");
  }
  EXPECT_EQ(probe.Asked(), 0);
}

}  // namespace
}  // namespace rackfs
