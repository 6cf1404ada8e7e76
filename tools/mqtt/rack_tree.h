#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "modules/module_kinds.h"

namespace rackfs::mqtt {

// A channel as the bridge names it: its path in the tree (the topic below
// the prefix) and the names the channel table gives it.
struct TreeChannel {
  int Index = 0;
  std::string Path;                // "digital-input/0/channel/3"
  std::vector<std::string> Names;  // by-name links to it, sorted
};

struct TreeModule {
  ModuleKind Kind = ModuleKind::DigitalOutput;
  int Index = 0;
  std::string Path;                // "digital-input/0"
  std::vector<std::string> Names;  // by-name links to the module itself
  std::vector<TreeChannel> Channels;

  bool Digital() const { return KindInfo(Kind).Files == FileSet::Digital; }
  bool Output() const { return KindInfo(Kind).Direction == ModuleDirection::Output; }
};

// What a mounted tree holds: fixed while the daemon runs, so it is read
// once per mount.
struct TreeLayout {
  std::vector<TreeModule> Modules;  // in the tree's order of kinds, then index
  bool HasWatchdog = false;
};

// Reads the layout of the tree mounted at mountPoint (listings and links
// only: no bus traffic). False with an errno when no rackfs tree is
// mounted there (ENOENT also for a directory that is no FUSE mount,
// ENOTCONN for a mount whose daemon is gone).
bool TryReadTreeLayout(const std::string& mountPoint, TreeLayout& layout, int& error);

// "digital-input 0 channel 3": a channel's name where the table gives none.
std::string DefaultChannelName(const TreeModule& module, const TreeChannel& channel);

// The module or channel a by-name link leads to ("../digital-output/0"
// gives "digital-output/0"); false for a target outside the tree's kinds.
bool TryLinkTargetPath(std::string_view target, std::string& path);

}  // namespace rackfs::mqtt
