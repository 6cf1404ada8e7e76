/*
 * Runs a program by fork and exec and reports how it ended, sending its output to files rather
 * than pipes, so a child never blocks on a full pipe while the test only waits. Wait stores the
 * status that ExitStatus and TermSignal decode, so both keep their defaults until a Wait has
 * returned true. Run wraps one such life from start to end, and the last functions find and detach
 * mounts and make temporary directories.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "text_files.h"

namespace rackfs::testing_support {

namespace {

// The pid keeps test processes sharing a directory apart, the counter the files within one
// process: the first child of process 1234 gets stdout-1234-0 and stderr-1234-1.
std::string UniqueName(const std::string& dir, const char* stem) {
  static std::atomic<int> counter{0};
  return dir + "/" + stem + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& captureDir,
                           Options options)
    : stdoutPath_(UniqueName(captureDir, "stdout")), stderrPath_(UniqueName(captureDir, "stderr")) {
  // Built before the fork so that the child need not allocate; the pointers borrow from argv, and
  // execv needs the closing null.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Close-on-exec drops these descriptors at execv, while the copies dup2 makes stay open.
  const int out = ::open(stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0 || err < 0) throw std::runtime_error("cannot create capture files");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out, STDOUT_FILENO);
    ::dup2(options.stderrFd >= 0 ? options.stderrFd : err, STDERR_FILENO);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    // No core files from the quit signal.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // A blocked mask and ignored signals survive execv, so the test program's own settings would
    // otherwise reach the child.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, options.ignoreSigint ? SIG_IGN : SIG_DFL);
    ::signal(SIGQUIT, SIG_DFL);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

ChildProcess::~ChildProcess() {
  // Once reaped, the pid may belong to another process, so it must not be signalled.
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
  ::unlink(stdoutPath_.c_str());
  ::unlink(stderrPath_.c_str());
}

void ChildProcess::Signal(int signal) const {
  ::kill(pid_, signal);
}

bool ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (exited_) return true;
  return WaitUntil(
      [this] {
        // WNOHANG gives 0 while the child runs; after the reaping call the pid can't be waited for
        // again, hence the early return above.
        const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
        if (r == pid_) exited_ = true;
        return exited_;
      },
      timeout);
}

// A failed execv shows here as 127; a child ended by SIGKILL gives -1 here and 9 from TermSignal.
int ChildProcess::ExitStatus() const {
  return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

int ChildProcess::TermSignal() const {
  return exited_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
}

std::string ChildProcess::Stdout() const {
  return ReadFile(stdoutPath_);
}
std::string ChildProcess::Stderr() const {
  return ReadFile(stderrPath_);
}

std::string ChildProcess::ThreadStates() const {
  std::string states;
  const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
  std::error_code error;
  // With the error code, a process already gone yields an empty text instead of an exception.
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    const std::string dir = task.path().string();
    states += task.path().filename().string() + " " + ReadFile(dir + "/comm");
    states += "  wchan " + ReadFile(dir + "/wchan") + "\n" + ReadFile(dir + "/stack");
  }
  return states;
}

RunResult Run(const std::vector<std::string>& argv, const std::string& captureDir,
              std::chrono::milliseconds timeout) {
  ChildProcess child(argv, captureDir);
  RunResult result;
  if (!child.Wait(timeout)) {
    // The exit status stays -1, and the child's destructor kills it on return.
    result.err = "(timed out)";
    return result;
  }
  result.exitStatus = child.ExitStatus();
  result.termSignal = child.TermSignal();
  result.out = child.Stdout();
  result.err = child.Stderr();
  return result;
}

bool IsMounted(const std::string& path) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string field;
    // The fifth field is the mount point: "41 29 0:52 / /tmp/x rw" leaves /tmp/x in field.
    for (int i = 0; i < 5 && (fields >> field); ++i) {
    }
    if (field == path) return true;
  }
  return false;
}

void ForceUnmount(const std::string& path) {
  if (IsMounted(path)) ::umount2(path.c_str(), MNT_DETACH);
}

std::string MakeTempDir(const std::string& prefix) {
  // mkdtemp replaces the X's in place, so the string must be writable and then holds the real
  // path.
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace rackfs::testing_support
