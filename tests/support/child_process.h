#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace rackfs::testing_support {

// A program started for a test, with its standard output and standard error
// captured in files. The destructor kills it if it is still running.
class ChildProcess {
 public:
  struct Options {
    bool ignoreSigint = false;  // start with SIGINT ignored
    int stderrFd = -1;          // standard error goes here rather than to a file
  };

  ChildProcess(const std::vector<std::string>& argv, const std::string& captureDir,
               Options options);
  ChildProcess(const std::vector<std::string>& argv, const std::string& captureDir)
      : ChildProcess(argv, captureDir, Options{}) {}
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal) const;

  // Waits for the end; false on timeout.
  bool Wait(std::chrono::milliseconds timeout);
  bool Exited() const { return exited_; }
  int ExitStatus() const;  // -1 unless it ended by exit
  int TermSignal() const;  // 0 unless it ended by a signal

  std::string Stdout() const;
  std::string Stderr() const;

  // Where each of its threads is waiting, for the message of a test that
  // timed out.
  std::string ThreadStates() const;

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::string stdoutPath_;
  std::string stderrPath_;
};

struct RunResult {
  int exitStatus = -1;
  int termSignal = 0;
  std::string out;
  std::string err;
};

// Runs a program to its end (killed after `timeout`).
RunResult Run(const std::vector<std::string>& argv, const std::string& captureDir,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Polls `predicate` every 10 ms until it holds or `timeout` passes.
template <typename Predicate>
bool WaitUntil(Predicate predicate, std::chrono::milliseconds timeout);

bool IsMounted(const std::string& path);
// Lazily detaches a mount left behind by a failed test.
void ForceUnmount(const std::string& path);
std::string MakeTempDir(const std::string& prefix);

}  // namespace rackfs::testing_support

#include "child_process_inl.h"
