#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fs/file_kinds.h"
#include "modules/module_kinds.h"

namespace rackfs {

// The grammar of paths in the tree, from the two kind tables alone: the
// daemon resolves with it, the channel table checks its paths with it and
// rackfs-wait tells state files by it. Header-only, so that none of them
// needs another's code.
//
//   D                        a kind's directory (kModuleKinds' names)
//   D/M                      a module, M from 0 to 7
//   D/M/FILE                 a module's file (kFileKinds)
//   D/M/channel              its channels' directory
//   D/M/channel/C            a channel, C below the kind's channel count
//   D/M/channel/C/FILE       a channel's file

inline constexpr std::string_view kChannelDirectory = "channel";
// The directory of the names, at the root after the kind directories.
inline constexpr std::string_view kByNameDirectory = "by-name";
inline constexpr std::string_view kWatchdogFile = "watchdog";

// A path's pieces between slashes. Leading, trailing and repeated slashes
// separate nothing; Plain tells whether the path had any (so that the one
// spelling a table must use can be asked for).
struct TreePathPieces {
  // The deepest path has five pieces; a sixth slot tells "too many" apart.
  static constexpr size_t kCapacity = 6;
  std::array<std::string_view, kCapacity> Items{};
  size_t Count = 0;
  bool Plain = true;
};

constexpr TreePathPieces SplitTreePath(std::string_view path) {
  TreePathPieces pieces;
  pieces.Plain = !path.empty() && path.front() != '/' && path.back() != '/';
  size_t pos = 0;
  while (pos < path.size() && pieces.Count < TreePathPieces::kCapacity) {
    if (path[pos] == '/') {
      if (pos > 0 && path[pos - 1] == '/') pieces.Plain = false;
      ++pos;
      continue;
    }
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    pieces.Items[pieces.Count++] = path.substr(pos, end - pos);
    pos = end;
  }
  return pieces;
}

// An index below `limit`: one or more ASCII digits and nothing else,
// leading zeros allowed (the tree resolves "007" as 7). On failure the
// index is -1.
constexpr bool TryParseTreeIndex(std::string_view text, int32_t limit, int32_t& index) {
  index = -1;
  if (text.empty()) return false;
  int32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // The value never falls again, so no number of digits overflows it.
    if (value >= limit) return false;
  }
  index = value;
  return true;
}

constexpr bool TryParseModuleIndex(std::string_view text, int32_t& index) {
  return TryParseTreeIndex(text, kModulesPerKind, index);
}

constexpr bool TryParseChannelIndex(ModuleKind kind, std::string_view text, int32_t& index) {
  return TryParseTreeIndex(text, KindInfo(kind).ChannelCount, index);
}

// Whether an index is spelt as listings show it: without leading zeros.
constexpr bool IsListedSpelling(std::string_view index) {
  return index.size() == 1 || (!index.empty() && index.front() != '0');
}

// The kind whose directory has that name, or null.
constexpr const ModuleKindInfo* FindKindByDirectory(std::string_view name) {
  for (const ModuleKindInfo& kind : kModuleKinds) {
    if (kind.DirectoryName == name) return &kind;
  }
  return nullptr;
}

// The file of that name in a module's or channel's directory of the kind, or
// null.
constexpr const FileKindInfo* FindFileIn(const ModuleKindInfo& kind, FileNode node,
                                         std::string_view name) {
  for (const FileKindInfo& file : kFileKinds) {
    if (file.Node == node && file.Name == name && Shows(kind, file)) return &file;
  }
  return nullptr;
}

// A node below a kind's directory, as the path names it.
struct KindTreeNode {
  PathKind Kind = PathKind::Unknown;
  ModuleKind KindOfModule{};
  int32_t Module = -1;
  int32_t Channel = -1;
  const FileKindInfo* File = nullptr;  // for a file
};

// The node of a path of one to five pieces whose first is a kind's directory;
// false for every other path (the root, "by-name", "watchdog" among them).
// Whether the module is there is the caller's to ask.
constexpr bool TryParseKindTreePath(const TreePathPieces& pieces, KindTreeNode& node) {
  node = KindTreeNode{};
  const size_t n = pieces.Count;
  if (n == 0 || n > 5) return false;
  const ModuleKindInfo* kind = FindKindByDirectory(pieces.Items[0]);
  if (kind == nullptr) return false;
  node.KindOfModule = kind->Kind;
  if (n == 1) {
    node.Kind = PathKind::DomainDirectory;
    return true;
  }
  if (!TryParseModuleIndex(pieces.Items[1], node.Module)) return false;
  if (n == 2) {
    node.Kind = PathKind::ModuleDirectory;
    return true;
  }
  const std::string_view third = pieces.Items[2];
  if (n == 3) {
    if (third == kChannelDirectory) {
      node.Kind = PathKind::ChannelRoot;
      return true;
    }
    node.File = FindFileIn(*kind, FileNode::Module, third);
    if (node.File == nullptr) return false;
    node.Kind = node.File->Path;
    return true;
  }
  if (third != kChannelDirectory) return false;
  if (!TryParseChannelIndex(kind->Kind, pieces.Items[3], node.Channel)) return false;
  if (n == 4) {
    node.Kind = PathKind::ChannelDirectory;
    return true;
  }
  node.File = FindFileIn(*kind, FileNode::Channel, pieces.Items[4]);
  if (node.File == nullptr) return false;
  node.Kind = node.File->Path;
  return true;
}

}  // namespace rackfs
