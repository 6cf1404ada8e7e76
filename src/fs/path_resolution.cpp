#include "fs/path_resolution.h"

#include <array>
#include <charconv>
#include <stdexcept>

namespace rackfs {

namespace {

constexpr std::string_view kChannel = "channel";

// A path has at most five pieces; one more slot tells "too many" apart.
constexpr size_t kMaxPieces = 6;

struct Pieces {
  std::array<std::string_view, kMaxPieces> items;
  size_t count = 0;
};

Pieces SplitPath(std::string_view path) {
  Pieces pieces;
  size_t pos = 0;
  while (pos < path.size() && pieces.count < kMaxPieces) {
    if (path[pos] == '/') {
      ++pos;
      continue;
    }
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    pieces.items[pieces.count++] = path.substr(pos, end - pos);
    pos = end;
  }
  return pieces;
}

bool TryParseDecimalIndex(std::string_view text, int32_t& value) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // from_chars refuses values beyond int32 with result_out_of_range.
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && ptr == text.data() + text.size();
}

bool TryMatchKind(std::string_view name, ModuleKind& kind) {
  for (const ModuleKindInfo& candidate : kModuleKinds) {
    if (name == candidate.DirectoryName) {
      kind = candidate.Kind;
      return true;
    }
  }
  return false;
}

// The file of that name in a module's or channel's directory of the kind.
bool TryMatchFile(const ModuleKindInfo& kind, FileNode node, std::string_view name,
                  TreeNode& result) {
  for (const FileKindInfo& file : kFileKinds) {
    if (file.Node == node && file.Name == name && Shows(kind, file)) {
      result.Kind = file.Path;
      result.AnalogKind = file.Analog;
      return true;
    }
  }
  return false;
}

bool Succeed(TreeNode& result, PathKind kind) {
  result.Kind = kind;
  return true;
}

}  // namespace

bool IsFileKind(PathKind kind) {
  switch (kind) {
    case PathKind::ModuleStateText:
    case PathKind::ModuleStateBinary:
    case PathKind::ChannelStateText:
    case PathKind::ChannelStateBinary:
    case PathKind::AnalogChannelFile:
    case PathKind::WatchdogFile:
      return true;
    default:
      return false;
  }
}

const FileKindInfo& FileKindOf(const TreeNode& node) {
  const FileKindInfo* file = FindFileKind(node.Kind, node.AnalogKind);
  if (file == nullptr) throw std::logic_error("not a file node");
  return *file;
}

bool IsWatchdogPath(std::string_view path) {
  const Pieces pieces = SplitPath(path);
  return pieces.count == 1 && pieces.items[0] == "watchdog";
}

bool TryParseModuleIndex(std::string_view text, int32_t& index) {
  index = -1;
  int32_t value = 0;
  if (!TryParseDecimalIndex(text, value) || value > kModulesPerKind - 1) return false;
  index = value;
  return true;
}

bool TryParseChannelIndex(ModuleKind kind, std::string_view text, int32_t& index) {
  index = -1;
  int32_t value = 0;
  if (!TryParseDecimalIndex(text, value) || value >= KindInfo(kind).ChannelCount) return false;
  index = value;
  return true;
}

bool TryResolvePath(const ModuleTables& modules, const char* path, TreeNode& result) {
  return TryResolvePath(modules, nullptr, path, result);
}

bool TryResolvePath(const ModuleTables& modules, std::string_view path, TreeNode& result) {
  return TryResolvePath(modules, nullptr, path, result);
}

bool TryResolvePath(const ModuleTables& modules, const ChannelTable* channels, const char* path,
                    TreeNode& result) {
  if (path == nullptr) {
    result = TreeNode{};
    return false;
  }
  return TryResolvePath(modules, channels, std::string_view(path), result);
}

namespace {

// One step down the tree: the node a piece names in a directory node. The
// piece is a whole name ("." and ".." are not special here: in a path they
// name nothing).
bool TryStep(const ModuleTables& modules, const ChannelTable* channels, const TreeNode& directory,
             std::string_view piece, TreeNode& result) {
  result = directory;
  switch (directory.Kind) {
    case PathKind::Root:
      result = TreeNode{};
      if (channels != nullptr && piece == kByNameDirectory) {
        return Succeed(result, PathKind::ByNameDirectory);
      }
      return TryMatchKind(piece, result.KindOfModule) && Succeed(result, PathKind::DomainDirectory);
    case PathKind::ByNameDirectory:
      result.Link = channels != nullptr ? channels->Find(piece) : nullptr;
      return result.Link != nullptr && Succeed(result, PathKind::ChannelLink);
    case PathKind::DomainDirectory:
      return TryParseModuleIndex(piece, result.Module) &&
             modules.IsAvailable(result.KindOfModule, result.Module) &&
             Succeed(result, PathKind::ModuleDirectory);
    case PathKind::ModuleDirectory:
      if (TryMatchFile(KindInfo(result.KindOfModule), FileNode::Module, piece, result)) {
        return true;
      }
      return piece == kChannel && Succeed(result, PathKind::ChannelRoot);
    case PathKind::ChannelRoot:
      return TryParseChannelIndex(result.KindOfModule, piece, result.Channel) &&
             Succeed(result, PathKind::ChannelDirectory);
    case PathKind::ChannelDirectory:
      return TryMatchFile(KindInfo(result.KindOfModule), FileNode::Channel, piece, result);
    default:
      // A file or a link has no children.
      return false;
  }
}

bool Fail(TreeNode& result) {
  result = TreeNode{};
  return false;
}

}  // namespace

bool TryResolvePath(const ModuleTables& modules, const ChannelTable* channels,
                    std::string_view path, TreeNode& result) {
  result = TreeNode{};
  if (path.empty()) return false;
  const Pieces pieces = SplitPath(path);
  // One piece more than the deepest node has resolves nothing.
  if (pieces.count == kMaxPieces) return false;
  TreeNode node{PathKind::Root};
  for (size_t i = 0; i < pieces.count; ++i) {
    TreeNode next;
    if (!TryStep(modules, channels, node, pieces.items[i], next)) return Fail(result);
    node = next;
  }
  result = node;
  return true;
}

TreeNode ParentOf(const TreeNode& node) {
  TreeNode parent = node;
  parent.AnalogKind = AnalogFileKind::None;
  switch (node.Kind) {
    case PathKind::ChannelLink:
      return TreeNode{PathKind::ByNameDirectory};
    case PathKind::ModuleDirectory:
      parent.Module = -1;
      parent.Kind = PathKind::DomainDirectory;
      return parent;
    case PathKind::ModuleStateText:
    case PathKind::ModuleStateBinary:
    case PathKind::ChannelRoot:
      parent.Kind = PathKind::ModuleDirectory;
      return parent;
    case PathKind::ChannelDirectory:
      parent.Channel = -1;
      parent.Kind = PathKind::ChannelRoot;
      return parent;
    case PathKind::ChannelStateText:
    case PathKind::ChannelStateBinary:
    case PathKind::AnalogChannelFile:
      parent.Kind = PathKind::ChannelDirectory;
      return parent;
    default:
      // The root, the directories it holds and its watchdog file.
      return TreeNode{PathKind::Root};
  }
}

bool TryResolveChild(const ModuleTables& modules, const ChannelTable* channels,
                     const TreeNode& directory, std::string_view name, TreeNode& child) {
  child = TreeNode{};
  if (name == ".") {
    child = directory;
    return true;
  }
  if (name == "..") {
    child = ParentOf(directory);
    return true;
  }
  if (name.empty() || name.find('/') != std::string_view::npos) return false;
  if (!TryStep(modules, channels, directory, name, child)) return Fail(child);
  return true;
}

}  // namespace rackfs
