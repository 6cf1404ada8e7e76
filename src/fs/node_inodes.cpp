#include "fs/node_inodes.h"

#include "fs/file_node.h"
#include "modules/module_kinds.h"

namespace rackfs {

namespace {

// Mixed-radix digits of an inode number, most significant first.
constexpr uint64_t kDomains = kModuleKindCount;
constexpr uint64_t kModules = kModulesPerKind;
// Fixed, so that every node keeps its number; the rows must fit them.
constexpr uint64_t kChannels = 16;
constexpr uint64_t kAnalogKinds = 8;
static_assert(kMaxChannelCount <= kChannels, "a kind has more channels than inodes number");
static_assert(static_cast<uint64_t>(AnalogFileKind::AmpsBinary) < kAnalogKinds,
              "an analog file kind beyond the inodes' digit");

// Links are numbered after every other node.
constexpr uint64_t kFirstLink = uint64_t{1} << 32;
static_assert((static_cast<uint64_t>(PathKind::WatchdogFile) + 1) * kDomains * kModules *
                      kChannels * kAnalogKinds <
                  kFirstLink,
              "node numbers reach the links'");

uint64_t Digit(int32_t value) {
  return value < 0 ? 0 : static_cast<uint64_t>(value);
}

}  // namespace

uint64_t InodeOf(const ResolvedPath& node, const ChannelTable* channels) {
  if (node.Kind == PathKind::Root) return 1;
  if (node.Kind == PathKind::ChannelLink) {
    if (channels == nullptr || node.Link == nullptr) return 0;
    return kFirstLink + static_cast<uint64_t>(node.Link - channels->Entries.data());
  }
  uint64_t number = static_cast<uint64_t>(node.Kind);
  number = number * kDomains + static_cast<uint64_t>(node.Domain);
  number = number * kModules + Digit(node.Module);
  number = number * kChannels + Digit(node.Channel);
  number = number * kAnalogKinds + static_cast<uint64_t>(node.AnalogKind);
  // Kind is at least 2 here, so the number never meets the root's.
  return number + 1;
}

std::string CanonicalPath(const ResolvedPath& node) {
  if (node.Kind == PathKind::Root || node.Kind == PathKind::Unknown) return "/";
  if (node.Kind == PathKind::ByNameDirectory) return "/" + std::string(kByNameDirectory);
  if (node.Kind == PathKind::WatchdogFile) return "/" + std::string(FileKindOf(node).Name);
  if (node.Kind == PathKind::ChannelLink) {
    return "/" + std::string(kByNameDirectory) + "/" + (node.Link ? node.Link->Name : "");
  }
  std::string path = "/" + std::string(KindInfo(node.Domain).DirectoryName);
  if (node.Kind == PathKind::DomainDirectory) return path;
  path += "/" + std::to_string(node.Module);
  switch (node.Kind) {
    case PathKind::ModuleDirectory:
      return path;
    case PathKind::ModuleStateText:
    case PathKind::ModuleStateBinary:
      return path + "/" + std::string(FileKindOf(node).Name);
    default:
      break;
  }
  path += "/channel";
  if (node.Kind == PathKind::ChannelRoot) return path;
  path += "/" + std::to_string(node.Channel);
  if (node.Kind == PathKind::ChannelDirectory) return path;
  return path + "/" + std::string(FileKindOf(node).Name);
}

bool TryNodeOfInode(const RackFilesystem& fs, uint64_t inode, ResolvedPath& node) {
  const ChannelTable* channels = fs.Channels;
  node = ResolvedPath{};
  if (inode == 1) {
    node.Kind = PathKind::Root;
    return true;
  }
  if (inode >= kFirstLink) {
    if (channels == nullptr || inode - kFirstLink >= channels->Entries.size()) return false;
    node.Kind = PathKind::ChannelLink;
    node.Link = &channels->Entries[inode - kFirstLink];
    return true;
  }
  if (inode < 2) return false;
  uint64_t number = inode - 1;
  ResolvedPath candidate;
  candidate.AnalogKind = static_cast<AnalogFileKind>(number % kAnalogKinds);
  number /= kAnalogKinds;
  const auto channel = static_cast<int32_t>(number % kChannels);
  number /= kChannels;
  const auto module = static_cast<int32_t>(number % kModules);
  number /= kModules;
  candidate.Domain = static_cast<ModuleKind>(number % kDomains);
  number /= kDomains;
  if (number < static_cast<uint64_t>(PathKind::DomainDirectory) ||
      number > static_cast<uint64_t>(PathKind::WatchdogFile) ||
      number == static_cast<uint64_t>(PathKind::ChannelLink)) {
    return false;
  }
  candidate.Kind = static_cast<PathKind>(number);
  const bool inModule =
      candidate.Kind != PathKind::DomainDirectory && candidate.Kind != PathKind::ByNameDirectory;
  if (inModule) candidate.Module = module;
  const bool inChannel = inModule && candidate.Kind >= PathKind::ChannelDirectory;
  if (inChannel) candidate.Channel = channel;
  // Only a number that the node's own path gives back is a node: this
  // refuses every combination the tree does not hold.
  if (IsFileKind(candidate.Kind) && FindFileKind(candidate.Kind, candidate.AnalogKind) == nullptr) {
    return false;
  }
  ResolvedPath resolved;
  if (!TryResolveNode(fs, CanonicalPath(candidate).c_str(), resolved)) return false;
  if (InodeOf(resolved, channels) != inode) return false;
  node = resolved;
  return true;
}

}  // namespace rackfs
