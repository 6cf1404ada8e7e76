/*
 * Reads which modules, channels and names a mounted rackfs tree offers, from directory listings
 * and links alone. TryReadTreeLayout first makes sure the path is on a FUSE mount, then builds
 * modules and channels kind by kind, and last attaches the by-name links to them. The caller gets
 * the result only at the end; on failure its layout is empty and error holds an errno.
 */
#include "rack_tree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <memory>

namespace rackfs::mqtt {

namespace {

constexpr long kFuseSuperMagic = 0x65735546;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The entries of a directory, or false with the errno.
bool TryList(const std::string& path, std::vector<std::string>& names, int& error) {
  names.clear();
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  if (!dir) {
    error = errno;
    return false;
  }
  // readdir returns null both at the end and on an error, and leaves errno alone at the end, so it
  // is zeroed here to tell the two apart.
  errno = 0;
  while (dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) {
    error = errno;
    return false;
  }
  return true;
}

bool TryModuleIndex(std::string_view name, int& index) {
  // Exactly one digit counts as a module directory, so "10" and "03" are passed over.
  if (name.empty() || name.size() > 1 || name[0] < '0' || name[0] > '9') return false;
  index = name[0] - '0';
  return index < kModulesPerKind;
}

}  // namespace

std::string DefaultChannelName(const TreeModule& module, const TreeChannel& channel) {
  return std::string(KindInfo(module.Kind).DirectoryName) + " " + std::to_string(module.Index) +
         " channel " + std::to_string(channel.Index);
}

bool TryLinkTargetPath(std::string_view target, std::string& path) {
  if (!target.starts_with("../")) return false;
  target.remove_prefix(3);
  for (const ModuleKindInfo& kind : kModuleKinds) {
    // The slash has to follow the kind at once: "../digital-output/0/channel/3" gives
    // "digital-output/0/channel/3", but "../digital-outputs/0" does not match this kind. What
    // comes after the slash is not checked here.
    if (target.starts_with(kind.DirectoryName) &&
        target.substr(kind.DirectoryName.size()).starts_with("/")) {
      path = std::string(target);
      return true;
    }
  }
  return false;
}

bool TryReadTreeLayout(const std::string& mountPoint, TreeLayout& layout, int& error) {
  layout = TreeLayout{};
  struct statfs fs {};
  if (statfs(mountPoint.c_str(), &fs) != 0) {
    error = errno;
    return false;
  }
  if (fs.f_type != kFuseSuperMagic) {
    error = ENOENT;
    return false;
  }
  std::vector<std::string> top;
  if (!TryList(mountPoint, top, error)) return false;
  const auto has = [&top](std::string_view name) {
    return std::find(top.begin(), top.end(), name) != top.end();
  };
  TreeLayout read;
  read.HasWatchdog = has("watchdog");
  for (const ModuleKindInfo& kind : kModuleKinds) {
    if (!has(kind.DirectoryName)) continue;
    std::vector<std::string> entries;
    if (!TryList(mountPoint + "/" + std::string(kind.DirectoryName), entries, error)) return false;
    std::vector<int> indexes;
    for (const std::string& entry : entries) {
      int index = 0;
      if (TryModuleIndex(entry, index)) indexes.push_back(index);
    }
    std::sort(indexes.begin(), indexes.end());
    for (int index : indexes) {
      TreeModule module;
      module.Kind = kind.Kind;
      module.Index = index;
      module.Path = std::string(kind.DirectoryName) + "/" + std::to_string(index);
      for (int c = 0; c < kind.ChannelCount; ++c) {
        // Channels are built in order from 0, so a channel's position in the vector equals its
        // index; the session relies on that for its per-channel arrays.
        module.Channels.push_back({c, module.Path + "/channel/" + std::to_string(c), {}});
      }
      read.Modules.push_back(std::move(module));
    }
  }
  if (has("by-name")) {
    std::vector<std::string> names;
    if (!TryList(mountPoint + "/by-name", names, error)) return false;
    std::sort(names.begin(), names.end());
    // These pointers lead into read.Modules, so the map is built once that vector has its final
    // size; adding a module later could leave them dangling.
    std::map<std::string, std::vector<std::string>*> byPath;
    for (TreeModule& module : read.Modules) {
      byPath[module.Path] = &module.Names;
      for (TreeChannel& channel : module.Channels) byPath[channel.Path] = &channel.Names;
    }
    for (const std::string& name : names) {
      char target[256];
      const ssize_t length =
          readlink((mountPoint + "/by-name/" + name).c_str(), target, sizeof target);
      // readlink cuts a long target short without an error, so a full buffer may hold a cut one
      // and is skipped.
      if (length <= 0 || static_cast<size_t>(length) == sizeof target) continue;
      std::string path;
      if (!TryLinkTargetPath(std::string_view(target, static_cast<size_t>(length)), path)) {
        continue;
      }
      // A name of a module that did not answer leads nowhere: no alias.
      if (const auto found = byPath.find(path); found != byPath.end()) {
        found->second->push_back(name);
      }
    }
  }
  layout = std::move(read);
  return true;
}

}  // namespace rackfs::mqtt
