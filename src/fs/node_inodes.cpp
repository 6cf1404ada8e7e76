/*
 * Converts between tree nodes and inode numbers, and spells out a node's path. InodeOf packs the
 * node's kind, domain, module, channel and analog kind into one mixed-radix number, while by-name
 * links get a separate range from 2^32 up, offset by their table index. TryNodeOfInode takes the
 * digits off in the opposite order, asks IsInTree whether such a node exists, and then encodes it
 * again to confirm the number. A change to the digits or their order must therefore be made in
 * both functions, and link numbers must be decoded with the same channel table that produced them.
 */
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
// The product is one above the largest packed value, and InodeOf adds 1, so the largest inode
// equals the product; hence the strict comparison.
static_assert((static_cast<uint64_t>(PathKind::EventsFile) + 1) * kDomains * kModules * kChannels *
                      kAnalogKinds <
                  kFirstLink,
              "node numbers reach the links'");

// A missing module or channel (negative) shares digit 0 with number 0; the node's kind tells the
// two apart.
uint64_t Digit(int32_t value) {
  return value < 0 ? 0 : static_cast<uint64_t>(value);
}

}  // namespace

uint64_t InodeOf(const TreeNode& node, const ChannelTable* channels) {
  if (node.Kind == PathKind::Root) return 1;
  if (node.Kind == PathKind::ChannelLink) {
    // 0 stands for no inode here, and TryNodeOfInode refuses it.
    if (channels == nullptr || node.Link == nullptr) return 0;
    // The link must point into this very table, as the subtraction yields its index: the third
    // entry gets 2^32 + 2.
    return kFirstLink + static_cast<uint64_t>(node.Link - channels->Entries.data());
  }
  // Each step shifts the earlier digits up by one radix. With eight modules per kind, module 2,
  // channel 3 and analog digit 1 contribute (2 * 16 + 3) * 8 + 1 = 281 within their kind and
  // domain.
  uint64_t number = static_cast<uint64_t>(node.Kind);
  number = number * kDomains + static_cast<uint64_t>(node.KindOfModule);
  number = number * kModules + Digit(node.Module);
  number = number * kChannels + Digit(node.Channel);
  number = number * kAnalogKinds + static_cast<uint64_t>(node.AnalogKind);
  // Kind is at least 2 here, so the number never meets the root's.
  return number + 1;
}

// Builds the path from the top and returns as soon as it reaches the node's own level. An Unknown
// node gets the root's path.
std::string CanonicalPath(const TreeNode& node) {
  if (node.Kind == PathKind::Root || node.Kind == PathKind::Unknown) return "/";
  if (node.Kind == PathKind::ByNameDirectory) return "/" + std::string(kByNameDirectory);
  if (node.Kind == PathKind::WatchdogFile) return "/" + std::string(FileKindOf(node).Name);
  if (node.Kind == PathKind::ChannelLink) {
    return "/" + std::string(kByNameDirectory) + "/" + (node.Link ? node.Link->Name : "");
  }
  std::string path = "/" + std::string(KindInfo(node.KindOfModule).DirectoryName);
  if (node.Kind == PathKind::DomainDirectory) return path;
  path += "/" + std::to_string(node.Module);
  // Files directly under the module must return here, before the channel part is appended.
  switch (node.Kind) {
    case PathKind::ModuleDirectory:
      return path;
    case PathKind::ModuleStateText:
    case PathKind::ModuleStateBinary:
    case PathKind::EventsFile:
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

namespace {

// Whether a node made from an inode's digits is one of this tree's: its
// module answered at start-up, its kind has the channel, its kind's
// directories show the file.
bool IsInTree(const RackFilesystem& fs, const TreeNode& node) {
  // The round trip in TryNodeOfInode cannot catch this case: the candidate keeps its analog digit,
  // so InodeOf would give the same number back.
  if (!IsFileKind(node.Kind) && node.AnalogKind != AnalogFileKind::None) return false;
  switch (node.Kind) {
    case PathKind::Root:
    case PathKind::DomainDirectory:
      return true;
    case PathKind::ByNameDirectory:
      return fs.Channels != nullptr;
    case PathKind::WatchdogFile:
      return fs.Watchdog != nullptr;
    case PathKind::CountFile:
    case PathKind::EventsFile: {
      // Where the inputs add them, as a lookup finds them.
      TreeNode child;
      const FileKindInfo* file = FindFileKind(node.Kind, node.AnalogKind);
      // The order matters: a missing file kind stops before file->Name is read, and an unavailable
      // module stops before the lookup. The child is discarded, since just the lookup's success
      // counts.
      return file != nullptr && fs.Modules.IsAvailable(node.KindOfModule, node.Module) &&
             TryInputFileNode(fs, ParentOf(node), file->Name, child);
    }
    default:
      break;
  }
  if (!fs.Modules.IsAvailable(node.KindOfModule, node.Module)) return false;
  const ModuleKindInfo& kind = KindInfo(node.KindOfModule);
  // The channel digit runs to 15 whatever the kind has: with 8 channels, digit 8 is refused here.
  if (node.Channel >= kind.ChannelCount) return false;
  if (!IsFileKind(node.Kind)) return true;
  const FileKindInfo* file = FindFileKind(node.Kind, node.AnalogKind);
  return file != nullptr && Shows(kind, *file);
}

}  // namespace

bool TryNodeOfInode(const RackFilesystem& fs, uint64_t inode, TreeNode& node) {
  const ChannelTable* channels = fs.Channels;
  // Cleared first, so a false return leaves an empty node rather than the caller's old one.
  node = TreeNode{};
  if (inode == 1) {
    node.Kind = PathKind::Root;
    return true;
  }
  if (inode >= kFirstLink) {
    if (channels == nullptr || inode - kFirstLink >= channels->Entries.size()) return false;
    node.Kind = PathKind::ChannelLink;
    // Points into the channel table, so the node is usable only while the table's entries stay in
    // place.
    node.Link = &channels->Entries[inode - kFirstLink];
    return true;
  }
  // Catches 0, for which the subtraction below would wrap around to a huge number.
  if (inode < 2) return false;
  uint64_t number = inode - 1;
  TreeNode candidate;
  // Least significant digit first, the reverse of InodeOf: 281 gives analog digit 1, leaving 35,
  // then channel 3, leaving 2, then module 2.
  candidate.AnalogKind = static_cast<AnalogFileKind>(number % kAnalogKinds);
  number /= kAnalogKinds;
  const auto channel = static_cast<int32_t>(number % kChannels);
  number /= kChannels;
  const auto module = static_cast<int32_t>(number % kModules);
  number /= kModules;
  const auto domain = static_cast<ModuleKind>(number % kDomains);
  number /= kDomains;
  // Checked before the cast to PathKind. ChannelLink lies within the range but is refused, because
  // links are numbered from kFirstLink.
  if (number < static_cast<uint64_t>(PathKind::DomainDirectory) ||
      number > static_cast<uint64_t>(PathKind::EventsFile) ||
      number == static_cast<uint64_t>(PathKind::ChannelLink)) {
    return false;
  }
  candidate.Kind = static_cast<PathKind>(number);
  if (candidate.Kind == PathKind::WatchdogFile) {
    candidate = WatchdogNode();
  } else if (candidate.Kind != PathKind::ByNameDirectory) {
    candidate.KindOfModule = domain;
    if (candidate.Kind != PathKind::DomainDirectory) candidate.Module = module;
    // Relies on the order of PathKind: apart from EventsFile, the kinds from ChannelDirectory on
    // that get this far are given a channel. A kind added there without one needs its own
    // exception.
    if (candidate.Kind >= PathKind::ChannelDirectory && candidate.Kind != PathKind::EventsFile) {
      candidate.Channel = channel;
    }
  }
  // Only the number the node itself gives back names it: this refuses the
  // digits a node does not use when they are not zero.
  if (!IsInTree(fs, candidate) || InodeOf(candidate, channels) != inode) return false;
  node = candidate;
  return true;
}

}  // namespace rackfs
