/*
 * Runs the simulated rack's server and the rackfs daemon as child processes, with mounts inside a
 * test's own directory. The rack has to be up first, because a daemon's command line is built from
 * the rack's bus paths. The rack waits for its mount while it is constructed; a daemon is only
 * launched, and the test calls WaitCreated before using the tree. Both destructors end the process
 * before detaching the mount.
 */
#include "mounted_rack.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "private_mounts.h"
#include "sim/module_kind.h"

namespace rackfs::e2e {

using namespace std::chrono_literals;
using testing_support::ChildProcess;

std::string KindDirectoryListing() {
  std::vector<std::string> names;
  for (const sim::KindDescription& kind : sim::kKinds) names.emplace_back(kind.Word);
  // kKinds has an order of its own, so the names are sorted to match what ls prints.
  std::sort(names.begin(), names.end());
  std::string listing;
  for (const std::string& name : names) listing += name + "\n";
  return listing;
}

bool CanMount() {
  return testing_support::CanMountPrivately();
}

testing_support::RunResult Shell(const std::string& command, const std::string& captureDir,
                                 std::chrono::milliseconds timeout) {
  // bash names the error of a failed write; the plain /bin/sh here reports
  // every one as an I/O error.
  return testing_support::Run({"/bin/bash", "-c", command}, captureDir, timeout);
}

bool WaitForText(const std::function<std::string()>& text, const std::string& part,
                 std::chrono::milliseconds timeout) {
  return testing_support::WaitUntil([&] { return text().find(part) != std::string::npos; },
                                    timeout);
}

SimulatedRack::SimulatedRack(const std::string& dir, const std::vector<std::string>& options,
                             const std::string& name, const std::vector<std::string>& launcher)
    : mount_(dir + "/" + name) {
  std::vector<std::string> argv = launcher;
  argv.push_back(RACKFS_SIM_BINARY);
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(mount_);
  process_ = std::make_unique<ChildProcess>(argv, dir);
  // The server's own line, not the mount table: a stale mount of an earlier
  // run would be listed before this server has mounted anything.
  const std::string serving = "Serving i2c-1, i2c-2 and i2c-3 at " + mount_ + ".\n";
  // An early exit of the server also ends the wait, so a failed start does not cost the full 10 s.
  // The checks after it tell that case from a real mount.
  started_ =
      testing_support::WaitUntil(
          [&] {
            return process_->Stdout().find(serving) != std::string::npos || process_->Wait(0ms);
          },
          10s) &&
      !process_->Exited() && testing_support::IsMounted(mount_);
}

SimulatedRack::~SimulatedRack() {
  process_.reset();
  testing_support::ForceUnmount(mount_);
}

int SimulatedRack::Control(const std::string& text) const {
  // Without O_CREAT a missing control file is reported as ENOENT, not created.
  const int fd = ::open(ControlPath().c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const ssize_t written = ::write(fd, text.data(), text.size());
  // Saved before close, which may overwrite errno.
  const int error = written < 0 ? errno : 0;
  ::close(fd);
  return error;
}

Daemon::Daemon(const std::string& dir, const SimulatedRack& rack, const std::string& name,
               const std::vector<std::string>& options, const std::string& binary,
               testing_support::ChildProcess::Options processOptions)
    : mount_(dir + "/" + name) {
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), options.begin(), options.end());
  // The mount point comes first, then the buses in the order 1, 2, 3.
  argv.insert(argv.end(), {mount_, rack.Bus(1), rack.Bus(2), rack.Bus(3)});
  process_ = std::make_unique<ChildProcess>(argv, dir, processOptions);
}

Daemon::~Daemon() {
  process_.reset();
  testing_support::ForceUnmount(mount_);
}

bool Daemon::WaitCreated() {
  return WaitForText([this] { return process_->Stdout(); },
                     "Created filesystem at " + mount_ + ".\n") &&
         testing_support::IsMounted(mount_);
}

}  // namespace rackfs::e2e
