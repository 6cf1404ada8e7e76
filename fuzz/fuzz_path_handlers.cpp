// Path resolution with the attribute and listing handlers, on the paths
// libfuse may hand over. A path resolves exactly when getattr answers 0, a
// directory lists only names that resolve below it, and a file lists nothing.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fs/attribute_handlers.h"
#include "fs/path_resolution.h"
#include "path_handlers.h"
#include "rack_fixture.h"
#include "require.h"

namespace {

rackfs::RackFilesystem& State() {
  // Some positions of each kind are empty, so that paths to modules that did
  // not answer are tried as well.
  static rackfs::testing::RackState rig(rackfs::sim::RackBuilder()
                                            .DigitalOutput(0)
                                            .DigitalOutput(3)
                                            .DigitalInput(1)
                                            .AnalogOutput(0)
                                            .AnalogInput(7)
                                            .Build());
  return rig.State();
}

int Collect(void* buffer, const char* name, const struct stat* /*st*/, off_t /*offset*/,
            fuse_fill_dir_flags /*flags*/) {
  static_cast<std::vector<std::string>*>(buffer)->emplace_back(name);
  return 0;
}

bool SameNode(const rackfs::TreeNode& a, const rackfs::TreeNode& b) {
  return a.Kind == b.Kind && a.KindOfModule == b.KindOfModule && a.Module == b.Module &&
         a.Channel == b.Channel && a.AnalogKind == b.AnalogKind;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rackfs::RackFilesystem& state = State();
  const std::string raw(reinterpret_cast<const char*>(data), size);
  // libfuse hands over a C string: it ends at the first NUL.
  const std::string path(raw.c_str());

  rackfs::TreeNode node;
  const bool resolves = rackfs::TryResolvePath(state.Modules, path, node);
  if (!resolves) Require(node.Kind == rackfs::PathKind::Unknown);

  // Extra slashes never change what a path names (libfuse's paths start
  // with one; the empty text names nothing).
  if (path.starts_with('/')) {
    rackfs::TreeNode padded;
    Require(rackfs::TryResolvePath(state.Modules, "//" + path + "/", padded) == resolves);
    if (resolves) Require(SameNode(node, padded));
  }

  struct stat st {};
  const int attributes = rackfs::Getattr(state, path.c_str(), &st);
  Require(attributes == (resolves ? 0 : -ENOENT));
  if (resolves) {
    Require(S_ISDIR(st.st_mode) == !rackfs::IsFileKind(node.Kind));
    Require(S_ISREG(st.st_mode) == rackfs::IsFileKind(node.Kind));
  }

  std::vector<std::string> names;
  const int listing = rackfs::Readdir(state, path.c_str(), &names, Collect);
  if (!resolves) {
    Require(listing == -ENOENT && names.empty());
    return 0;
  }
  Require(names.size() >= 2 && names[0] == "." && names[1] == "..");
  if (rackfs::IsFileKind(node.Kind)) {
    Require(listing == -ENOENT && names.size() == 2);
    return 0;
  }
  Require(listing == 0);
  std::set<std::string> seen;
  for (size_t i = 2; i < names.size(); ++i) {
    Require(!names[i].empty() && names[i].find('/') == std::string::npos);
    Require(seen.insert(names[i]).second);
    rackfs::TreeNode child;
    Require(rackfs::TryResolvePath(state.Modules, path + "/" + names[i], child));
    struct stat childStat {};
    Require(rackfs::Getattr(state, (path + "/" + names[i]).c_str(), &childStat) == 0);
  }
  return 0;
}
