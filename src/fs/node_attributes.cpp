#include "fs/node_attributes.h"

#include "fs/channel_links.h"
#include "fs/file_kinds.h"

namespace rackfs {

namespace {

constexpr mode_t kDirectoryMode = S_IFDIR | 0755;
constexpr mode_t kFileMode = S_IFREG | 0666;
// A stream is read only, as the kernel's own streams are.
constexpr mode_t kStreamMode = S_IFREG | 0444;
constexpr mode_t kLinkMode = S_IFLNK | 0777;
constexpr blksize_t kBlockSize = 4096;

void FillCommon(struct stat& st, const RackFilesystem& fs) {
  st.st_uid = fs.OwnerUid;
  st.st_gid = fs.OwnerGid;
  st.st_blksize = kBlockSize;
}

}  // namespace

struct stat CreateDirectoryStat(const RackFilesystem& fs) {
  struct stat st {};
  FillCommon(st, fs);
  st.st_mode = kDirectoryMode;
  st.st_nlink = 2;
  st.st_atim = fs.StartTime;
  st.st_mtim = fs.StartTime;
  st.st_ctim = fs.StartTime;
  return st;
}

struct stat CreateLinkStat(const RackFilesystem& fs, const ChannelEntry& entry) {
  struct stat st {};
  FillCommon(st, fs);
  st.st_mode = kLinkMode;
  st.st_nlink = 1;
  st.st_size = static_cast<off_t>(LinkTarget(entry).size());
  st.st_atim = fs.StartTime;
  st.st_mtim = fs.StartTime;
  st.st_ctim = fs.StartTime;
  return st;
}

struct stat CreateFileStat(RackFilesystem& fs, const TreeNode& node) {
  struct stat st {};
  const int32_t length = GetFileLength(node);
  const timespec time = fs.Times.GetOrAdd(FileTimeKey(node), fs.StartTime);
  FillCommon(st, fs);
  st.st_mode = node.Kind == PathKind::EventsFile ? kStreamMode : kFileMode;
  st.st_nlink = 1;
  st.st_size = length;
  st.st_blocks = (length + 511) / 512;
  st.st_atim = time;
  st.st_mtim = time;
  st.st_ctim = time;
  return st;
}

// The key's fields, low bits first: analog kind 3, node kind 4, channel + 1
// 5, module 3, the domain above them.
static_assert(static_cast<uint32_t>(AnalogFileKind::AmpsBinary) < 1u << 3);
static_assert(static_cast<uint32_t>(PathKind::WatchdogFile) < 1u << 4);
static_assert(kMaxChannelCount + 1 <= 1 << 5);
static_assert(kModulesPerKind <= 1 << 3);
static_assert(kModuleKindCount <= 1u << (32 - 15));

FileTimes::Key FileTimeKey(const TreeNode& node) {
  // Every part is within its field for a resolved file: analog kind 0 to 6,
  // node kind 4 to 10, channel -1 (none) to 15, module 0 to 7, the domain
  // above them.
  return static_cast<uint32_t>(node.AnalogKind) | static_cast<uint32_t>(node.Kind) << 3 |
         static_cast<uint32_t>(node.Channel + 1) << 7 | static_cast<uint32_t>(node.Module) << 12 |
         static_cast<uint32_t>(node.KindOfModule) << 15;
}

int32_t GetFileLength(const TreeNode& node) {
  const FileKindInfo* file = FindFileKind(node.Kind, node.AnalogKind);
  return file != nullptr ? file->Length(KindInfo(node.KindOfModule)) : 0;
}

}  // namespace rackfs
