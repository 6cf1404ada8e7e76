#include "fs/path_resolution.h"

#include <stdexcept>

namespace rackfs {

namespace {

bool Succeed(ResolvedPath& result, PathKind kind) {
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

const FileKindInfo& FileKindOf(const ResolvedPath& node) {
  const FileKindInfo* file = FindFileKind(node.Kind, node.AnalogKind);
  if (file == nullptr) throw std::logic_error("not a file node");
  return *file;
}

bool IsWatchdogPath(std::string_view path) {
  const TreePathPieces pieces = SplitTreePath(path);
  return pieces.Count == 1 && pieces.Items[0] == kWatchdogFile;
}

bool TryResolvePath(const ModuleTables& modules, const char* path, ResolvedPath& result) {
  return TryResolvePath(modules, nullptr, path, result);
}

bool TryResolvePath(const ModuleTables& modules, std::string_view path, ResolvedPath& result) {
  return TryResolvePath(modules, nullptr, path, result);
}

bool TryResolvePath(const ModuleTables& modules, const ChannelTable* channels, const char* path,
                    ResolvedPath& result) {
  if (path == nullptr) {
    result = ResolvedPath{};
    return false;
  }
  return TryResolvePath(modules, channels, std::string_view(path), result);
}

bool TryResolvePath(const ModuleTables& modules, const ChannelTable* channels,
                    std::string_view path, ResolvedPath& result) {
  result = ResolvedPath{};
  if (path.empty()) return false;

  const TreePathPieces pieces = SplitTreePath(path);
  if (pieces.Count == 0) return Succeed(result, PathKind::Root);

  if (channels != nullptr && pieces.Items[0] == kByNameDirectory) {
    if (pieces.Count == 1) return Succeed(result, PathKind::ByNameDirectory);
    if (pieces.Count > 2) return false;
    result.Link = channels->Find(pieces.Items[1]);
    return result.Link != nullptr && Succeed(result, PathKind::ChannelLink);
  }

  KindTreeNode node;
  if (!TryParseKindTreePath(pieces, node)) return false;
  if (node.Kind != PathKind::DomainDirectory && !modules.IsAvailable(node.Domain, node.Module)) {
    return false;
  }
  result.Kind = node.Kind;
  result.Domain = node.Domain;
  result.Module = node.Module;
  result.Channel = node.Channel;
  if (node.File != nullptr) result.AnalogKind = node.File->Analog;
  return true;
}

}  // namespace rackfs
