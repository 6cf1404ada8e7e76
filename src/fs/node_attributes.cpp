#include "fs/node_attributes.h"

#include "fs/content_render.h"

namespace rackfs {

namespace {

constexpr mode_t kDirectoryMode = S_IFDIR | 0755;
constexpr mode_t kFileMode = S_IFREG | 0666;
constexpr blksize_t kBlockSize = 4096;
constexpr ino_t kDirectoryInode = 1;

constexpr uint32_t kFnvOffsetBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;
constexpr uint32_t kInodeOffset = 100;
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence starting at text[pos] and advances pos. An
// ill-formed sequence yields U+FFFD and consumes its maximal valid prefix (at
// least one byte), the usual decoder practice.
char32_t DecodeUtf8(std::string_view text, size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos++]);
  if (lead < 0x80) return lead;

  size_t length = 0;
  char32_t value = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return kReplacement;
  }

  for (size_t i = 0; i < length; ++i) {
    if (pos >= text.size()) return kReplacement;
    const auto byte = static_cast<unsigned char>(text[pos]);
    const unsigned char min = i == 0 ? low : 0x80;
    const unsigned char max = i == 0 ? high : 0xBF;
    if (byte < min || byte > max) return kReplacement;
    value = (value << 6) | (byte & 0x3F);
    ++pos;
  }
  return value;
}

uint32_t HashUnit(uint32_t hash, uint16_t unit) {
  return (hash ^ unit) * kFnvPrime;
}

void FillCommon(struct stat& st, const ProgramState& state) {
  st.st_uid = state.OwnerUid;
  st.st_gid = state.OwnerGid;
  st.st_blksize = kBlockSize;
}

}  // namespace

struct stat CreateDirectoryStat(const ProgramState& state) {
  struct stat st {};
  FillCommon(st, state);
  st.st_ino = kDirectoryInode;
  st.st_mode = kDirectoryMode;
  st.st_nlink = 2;
  st.st_atim = state.StartTime;
  st.st_mtim = state.StartTime;
  st.st_ctim = state.StartTime;
  return st;
}

struct stat CreateFileStat(ProgramState& state, const ResolvedPath& node, std::string_view path) {
  struct stat st {};
  const int32_t length = GetFileLength(node);
  const timespec time = state.FileTimestamps.GetOrAdd(FileTimeKey(node), state.StartTime);
  FillCommon(st, state);
  st.st_ino = GetInodeForPath(path);
  st.st_mode = kFileMode;
  st.st_nlink = 1;
  st.st_size = length;
  st.st_blocks = (length + 511) / 512;
  st.st_atim = time;
  st.st_mtim = time;
  st.st_ctim = time;
  return st;
}

TimestampMap::Key FileTimeKey(const ResolvedPath& node) {
  // Every part is within its field for a resolved file: analog kind 0 to 6,
  // node kind 4 to 10, channel -1 (none) to 15, module 0 to 7, domain 0 to 3.
  return static_cast<uint32_t>(node.AnalogKind) | static_cast<uint32_t>(node.Kind) << 3 |
         static_cast<uint32_t>(node.Channel + 1) << 7 | static_cast<uint32_t>(node.Module) << 12 |
         static_cast<uint32_t>(node.Domain) << 15;
}

uint32_t GetInodeForPath(std::string_view path) {
  uint32_t hash = kFnvOffsetBasis;
  size_t pos = 0;
  while (pos < path.size()) {
    const char32_t code = DecodeUtf8(path, pos);
    if (code < 0x10000) {
      hash = HashUnit(hash, static_cast<uint16_t>(code));
    } else {
      const char32_t offset = code - 0x10000;
      hash = HashUnit(hash, static_cast<uint16_t>(0xD800 + (offset >> 10)));
      hash = HashUnit(hash, static_cast<uint16_t>(0xDC00 + (offset & 0x3FF)));
    }
  }
  return hash + kInodeOffset;
}

int32_t GetAnalogFileLength(AnalogFileKind kind) {
  switch (kind) {
    case AnalogFileKind::VoltsBinary:
    case AnalogFileKind::AmpsBinary:
      return 4;
    case AnalogFileKind::RawBinary:
      return 2;
    case AnalogFileKind::VoltsText:
    case AnalogFileKind::RawText:
    case AnalogFileKind::AmpsText:
      return 32;
    case AnalogFileKind::None:
      break;
  }
  return 0;
}

int32_t GetFileLength(const ResolvedPath& node) {
  switch (node.Kind) {
    case PathKind::ModuleStateText:
      return kModuleStateTextLength;
    case PathKind::ModuleStateBinary:
      return kModuleStateBinaryLength;
    case PathKind::ChannelStateText:
      return kChannelStateTextLength;
    case PathKind::ChannelStateBinary:
      return kChannelStateBinaryLength;
    case PathKind::AnalogChannelFile:
      return GetAnalogFileLength(node.AnalogKind);
    default:
      return 0;
  }
}

}  // namespace rackfs
