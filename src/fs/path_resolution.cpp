/*
 * Resolves a path by splitting it at slashes and walking the pieces from the left: kind, module
 * index, then a module file or "channel", channel index and channel file. The walk stops at the
 * first piece that does not fit. Kind is written only on success, so a failure leaves it Unknown
 * even though Domain, Module or Channel may already be filled in. The TryResolvePath overloads all
 * end in the one taking a channel table and a string_view, and the index parsers serve as its
 * range checks.
 */
#include "fs/path_resolution.h"

#include <array>
#include <charconv>
#include <stdexcept>

namespace rackfs {

namespace {

constexpr std::string_view kChannel = "channel";

// A path has at most five pieces; one more slot tells "too many" apart.
constexpr size_t kMaxPieces = 6;

// The items are views into the caller's path, so they are valid only as long as its characters
// are.
struct Pieces {
  std::array<std::string_view, kMaxPieces> items;
  size_t count = 0;
};

// Slashes are skipped one by one and so never yield an empty piece: "//a/b/" gives "a" and "b",
// count 2. Splitting stops at kMaxPieces, so a count of 6 means six or more.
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

// The digit check is needed because from_chars by itself accepts a minus sign; with it "-1" and
// "+1" fail, while "007" gives 7.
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
                  ResolvedPath& result) {
  // A name matches only if its row belongs to this directory level and Shows admits it for the
  // kind; the result is untouched otherwise.
  for (const FileKindInfo& file : kFileKinds) {
    if (file.Node == node && file.Name == name && Shows(kind, file)) {
      result.Kind = file.Path;
      result.AnalogKind = file.Analog;
      return true;
    }
  }
  return false;
}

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
  // A node without a row raises logic_error, since there is nothing to return a reference to.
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
  // The index is assigned only after both checks pass, so a number that parses but is out of range
  // still leaves -1.
  if (!TryParseDecimalIndex(text, value) || value > kModulesPerKind - 1) return false;
  index = value;
  return true;
}

bool TryParseChannelIndex(ModuleKind kind, std::string_view text, int32_t& index) {
  index = -1;
  int32_t value = 0;
  // The limit comes from the kind, so the same text can be valid for one kind and fail for
  // another.
  if (!TryParseDecimalIndex(text, value) || value >= KindInfo(kind).ChannelCount) return false;
  index = value;
  return true;
}

bool TryResolvePath(const ModuleTables& modules, const char* path, ResolvedPath& result) {
  return TryResolvePath(modules, nullptr, path, result);
}

bool TryResolvePath(const ModuleTables& modules, std::string_view path, ResolvedPath& result) {
  return TryResolvePath(modules, nullptr, path, result);
}

bool TryResolvePath(const ModuleTables& modules, const ChannelTable* channels, const char* path,
                    ResolvedPath& result) {
  // Checked before the string_view is built, because building one from a null pointer is
  // undefined; the reset clears what an earlier call left in the result.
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

  const Pieces pieces = SplitPath(path);
  const size_t n = pieces.count;
  if (n == 0) return Succeed(result, PathKind::Root);

  // Without a channel table this branch is skipped, and "by-name" is matched like any other kind
  // name.
  if (channels != nullptr && pieces.items[0] == kByNameDirectory) {
    if (n == 1) return Succeed(result, PathKind::ByNameDirectory);
    if (n > 2) return false;
    result.Link = channels->Find(pieces.items[1]);
    return result.Link != nullptr && Succeed(result, PathKind::ChannelLink);
  }

  if (!TryMatchKind(pieces.items[0], result.Domain)) return false;
  if (n == 1) return Succeed(result, PathKind::DomainDirectory);
  const ModuleKindInfo& kind = KindInfo(result.Domain);

  if (!TryParseModuleIndex(pieces.items[1], result.Module)) return false;
  // Comes after the index parser, so the lookup only sees an index in range. Every deeper path
  // passes here too, so an unavailable module hides its whole subtree.
  if (!modules.IsAvailable(result.Domain, result.Module)) return false;
  if (n == 2) return Succeed(result, PathKind::ModuleDirectory);

  const std::string_view third = pieces.items[2];
  if (n == 3) {
    if (TryMatchFile(kind, FileNode::Module, third, result)) return true;
    if (third == kChannel) return Succeed(result, PathKind::ChannelRoot);
    return false;
  }

  // Four or more pieces get here, and below a module only "channel" has anything beneath it.
  if (third != kChannel) return false;
  if (!TryParseChannelIndex(result.Domain, pieces.items[3], result.Channel)) return false;
  if (n == 4) return Succeed(result, PathKind::ChannelDirectory);
  if (n > 5) return false;
  return TryMatchFile(kind, FileNode::Channel, pieces.items[4], result);
}

}  // namespace rackfs
