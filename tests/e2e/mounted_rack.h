#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace rackfs::e2e {

// Both programs need root (allow_other, mount) and the FUSE device, and the
// test a private mount namespace to run them in.
bool CanMount();

// Runs a command line with bash -c, capturing its output.
testing_support::RunResult Shell(const std::string& command, const std::string& captureDir,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The top of every mount as `ls` lists it (sorted, a name to a line): a
// directory per kind the simulated rack knows.
std::string KindDirectoryListing();

// Polls `text()` until it contains `part`; bounded.
bool WaitForText(const std::function<std::string()>& text, const std::string& part,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

// rackfs-sim serving a rack at <dir>/<name> for the life of the object.
// However a test ends, the destructor kills the server and lazily detaches
// whatever is still mounted there.
class SimulatedRack {
 public:
  // `launcher` goes before the server's path on its command line (a
  // program that runs it in other circumstances, such as unshare).
  SimulatedRack(const std::string& dir, const std::vector<std::string>& options,
                const std::string& name = "bus", const std::vector<std::string>& launcher = {});
  ~SimulatedRack();
  SimulatedRack(const SimulatedRack&) = delete;
  SimulatedRack& operator=(const SimulatedRack&) = delete;

  // Whether the mount appeared (checked once at start-up, bounded).
  bool Started() const { return started_; }
  const std::string& MountPoint() const { return mount_; }
  std::string Bus(int number) const { return mount_ + "/i2c-" + std::to_string(number); }
  std::string ControlPath() const { return mount_ + "/control"; }

  // Writes the text to the control file in one write: 0 or the errno.
  int Control(const std::string& text) const;
  testing_support::ChildProcess& Process() { return *process_; }

 private:
  std::string mount_;
  std::unique_ptr<testing_support::ChildProcess> process_;
  bool started_ = false;
};

// The rackfs daemon mounted at <dir>/<name> over a simulated rack's buses,
// with `options` before the mount point; torn down like SimulatedRack.
// `binary` is this build's daemon unless a benchmark compares another
// build's.
class Daemon {
 public:
  Daemon(const std::string& dir, const SimulatedRack& rack, const std::string& name = "mnt",
         const std::vector<std::string>& options = {}, const std::string& binary = RACKFS_BINARY,
         testing_support::ChildProcess::Options processOptions = {});
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Waits for the daemon's "Created filesystem at X." line.
  bool WaitCreated();
  const std::string& MountPoint() const { return mount_; }
  std::string Path(const std::string& relative) const { return mount_ + "/" + relative; }
  testing_support::ChildProcess& Process() { return *process_; }

 private:
  std::string mount_;
  std::unique_ptr<testing_support::ChildProcess> process_;
};

}  // namespace rackfs::e2e
