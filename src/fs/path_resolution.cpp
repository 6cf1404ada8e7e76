/*
 * Turns a whole path, or one name under a directory node, into a TreeNode, using the tree's
 * grammar, the modules' availability flags and the optional channel table. TryResolvePath parses
 * all pieces of a path at once, while TryResolveChild takes a single step, down through TryStep or
 * up through ParentOf. Both routes have to fill the same fields for the same place in the tree, so
 * a change to one needs its match in the other.
 */
#include "fs/path_resolution.h"

#include <stdexcept>

namespace rackfs {

namespace {

// Sets Kind alone, so the other fields must be filled before or hold their defaults; the constant
// true lets it close a && chain.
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
    case PathKind::CountFile:
    case PathKind::EventsFile:
      return true;
    default:
      return false;
  }
}

// Kind and AnalogKind together are the lookup key. When no row matches, the throw prevents a null
// dereference, and inside Dispatch it is answered as EIO.
const FileKindInfo& FileKindOf(const TreeNode& node) {
  const FileKindInfo* file = FindFileKind(node.Kind, node.AnalogKind);
  if (file == nullptr) throw std::logic_error("not a file node");
  return *file;
}

bool IsWatchdogPath(std::string_view path) {
  const TreePathPieces pieces = SplitTreePath(path);
  return pieces.Count == 1 && pieces.Items[0] == kWatchdogFile;
}

bool TryResolvePath(const ModuleTables& modules, std::string_view path, TreeNode& result) {
  return TryResolvePath(modules, nullptr, path, result);
}

bool TryResolvePath(const ModuleTables& modules, const ChannelTable* channels,
                    std::string_view path, TreeNode& result) {
  // Clears what a reused node held, so each early return of false below leaves Kind at Unknown.
  result = TreeNode{};
  if (path.empty()) return false;

  const TreePathPieces pieces = SplitTreePath(path);
  if (pieces.Count == 0) return Succeed(result, PathKind::Root);

  // Once the first piece matches, nothing falls through to the kind grammar: a third piece, as in
  // "/by-name/a/b", fails because a link has no children.
  if (channels != nullptr && pieces.Items[0] == kByNameDirectory) {
    if (pieces.Count == 1) return Succeed(result, PathKind::ByNameDirectory);
    if (pieces.Count > 2) return false;
    result.Link = channels->Find(pieces.Items[1]);
    return result.Link != nullptr && Succeed(result, PathKind::ChannelLink);
  }

  KindTreeNode node;
  if (!TryParseKindTreePath(pieces, node)) return false;
  if (node.Kind != PathKind::DomainDirectory &&
      !modules.IsAvailable(node.KindOfModule, node.Module)) {
    return false;
  }
  result.Kind = node.Kind;
  result.KindOfModule = node.KindOfModule;
  result.Module = node.Module;
  result.Channel = node.Channel;
  if (node.File != nullptr) result.AnalogKind = node.File->Analog;
  return true;
}

namespace {

// One step down the tree by the grammar of tree paths: the node a name
// names in a directory node. The name is a whole piece ("." and ".." are
// not special here: in a path they name nothing).
bool TryStep(const ModuleTables& modules, const ChannelTable* channels, const TreeNode& directory,
             std::string_view name, TreeNode& result) {
  // The copy hands the directory's module and channel down to the child. A failed step can
  // therefore leave the directory's Kind behind, which TryResolveChild wipes.
  result = directory;
  switch (directory.Kind) {
    case PathKind::Root: {
      result = TreeNode{};
      if (channels != nullptr && name == kByNameDirectory) {
        return Succeed(result, PathKind::ByNameDirectory);
      }
      const ModuleKindInfo* kind = FindKindByDirectory(name);
      if (kind == nullptr) return false;
      result.KindOfModule = kind->Kind;
      return Succeed(result, PathKind::DomainDirectory);
    }
    case PathKind::ByNameDirectory:
      result.Link = channels != nullptr ? channels->Find(name) : nullptr;
      return result.Link != nullptr && Succeed(result, PathKind::ChannelLink);
    case PathKind::DomainDirectory:
      // The index must be parsed first, since IsAvailable reads the Module it fills in. The deeper
      // steps do not ask again and rely on the directory node they are given.
      return TryParseModuleIndex(name, result.Module) &&
             modules.IsAvailable(result.KindOfModule, result.Module) &&
             Succeed(result, PathKind::ModuleDirectory);
    case PathKind::ModuleDirectory:
    case PathKind::ChannelDirectory: {
      if (directory.Kind == PathKind::ModuleDirectory && name == kChannelDirectory) {
        return Succeed(result, PathKind::ChannelRoot);
      }
      const FileNode holder =
          directory.Kind == PathKind::ModuleDirectory ? FileNode::Module : FileNode::Channel;
      const FileKindInfo* file = FindFileIn(KindInfo(result.KindOfModule), holder, name);
      if (file == nullptr) return false;
      result.AnalogKind = file->Analog;
      return Succeed(result, file->Path);
    }
    case PathKind::ChannelRoot:
      return TryParseChannelIndex(result.KindOfModule, name, result.Channel) &&
             Succeed(result, PathKind::ChannelDirectory);
    default:
      // A file or a link has no children.
      return false;
  }
}

}  // namespace

// Clears on the way up what the steps down filled in. From a state file of module 2, channel 5,
// the parents are channel directory 5, the channel root with Channel -1, module directory 2, the
// domain directory with Module -1, then the root.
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
    case PathKind::EventsFile:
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
    case PathKind::CountFile:
      parent.Kind = PathKind::ChannelDirectory;
      return parent;
    default:
      // The root, the directories it holds and its watchdog file.
      return TreeNode{PathKind::Root};
  }
}

bool TryResolveChild(const ModuleTables& modules, const ChannelTable* channels,
                     const TreeNode& directory, std::string_view name, TreeNode& child) {
  // The child must be another object than the directory, which this reset would otherwise wipe
  // before it is read.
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
  if (TryStep(modules, channels, directory, name, child)) return true;
  child = TreeNode{};
  return false;
}

}  // namespace rackfs
