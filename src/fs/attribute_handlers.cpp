#include "fs/attribute_handlers.h"

#include <cerrno>
#include <charconv>
#include <string_view>

#include "fs/file_node.h"
#include "fs/node_attributes.h"
#include "fs/path_resolution.h"

namespace rackfs {

namespace {

// The default fill flags (no attributes passed); older headers name no
// enumerator for it.
constexpr auto kFillDefaults = static_cast<fuse_fill_dir_flags>(0);

void Fill(void* buffer, fuse_fill_dir_t filler, const char* name) {
  // The listing always runs to its end, so the filler's answer is not needed.
  filler(buffer, name, nullptr, 0, kFillDefaults);
}

void FillName(void* buffer, fuse_fill_dir_t filler, std::string_view name) {
  char text[32];
  const size_t length = name.copy(text, sizeof text - 1);
  text[length] = '\0';
  Fill(buffer, filler, text);
}

void FillIndex(void* buffer, fuse_fill_dir_t filler, int32_t index) {
  char text[12];
  const auto result = std::to_chars(text, text + sizeof text - 1, index);
  *result.ptr = '\0';
  Fill(buffer, filler, text);
}

// The files a module's or channel's directory of the kind holds.
void FillFiles(void* buffer, fuse_fill_dir_t filler, const ModuleKindInfo& kind, FileNode node) {
  for (const FileKindInfo& file : kFileKinds) {
    if (file.Node == node && Shows(kind, file)) FillName(buffer, filler, file.Name);
  }
}

// A file the inputs add to this directory, where they add it.
void FillAddedFile(const RackFilesystem& fs, const TreeNode& directory, std::string_view name,
                   void* buffer, fuse_fill_dir_t filler) {
  TreeNode child;
  if (TryInputFileNode(fs, directory, name, child)) FillName(buffer, filler, name);
}

}  // namespace

int Getattr(RackFilesystem& fs, const TreeNode& node, struct stat* st) {
  if (st == nullptr) return -EIO;
  if (node.Kind == PathKind::ChannelLink) {
    *st = CreateLinkStat(fs, *node.Link);
  } else {
    *st = IsFileKind(node.Kind) ? CreateFileStat(fs, node) : CreateDirectoryStat(fs);
  }
  return 0;
}

int Readdir(RackFilesystem& fs, const TreeNode& node, void* buffer, fuse_fill_dir_t filler) {
  if (filler == nullptr) return -EIO;

  Fill(buffer, filler, ".");
  Fill(buffer, filler, "..");

  const ModuleKindInfo& kind = KindInfo(node.KindOfModule);
  switch (node.Kind) {
    case PathKind::Root:
      for (const ModuleKindInfo& each : kModuleKinds) FillName(buffer, filler, each.DirectoryName);
      if (fs.Channels != nullptr) FillName(buffer, filler, kByNameDirectory);
      if (fs.Watchdog != nullptr) FillName(buffer, filler, "watchdog");
      return 0;
    case PathKind::ByNameDirectory:
      // In the table's order: the plant's wiring list as its author wrote it.
      for (const ChannelEntry& entry : fs.Channels->Entries) {
        Fill(buffer, filler, entry.Name.c_str());
      }
      return 0;
    case PathKind::DomainDirectory:
      for (int32_t module = 0; module < kModulesPerKind; ++module) {
        if (fs.Modules.IsAvailable(node.KindOfModule, module)) FillIndex(buffer, filler, module);
      }
      return 0;
    case PathKind::ModuleDirectory:
      FillFiles(buffer, filler, kind, FileNode::Module);
      FillAddedFile(fs, node, kEventsFileName, buffer, filler);
      FillName(buffer, filler, kChannelDirectory);
      return 0;
    case PathKind::ChannelRoot:
      for (int32_t channel = 0; channel < kind.ChannelCount; ++channel) {
        FillIndex(buffer, filler, channel);
      }
      return 0;
    case PathKind::ChannelDirectory:
      FillFiles(buffer, filler, kind, FileNode::Channel);
      FillAddedFile(fs, node, kCountFileName, buffer, filler);
      return 0;
    default:
      // A file has no entries of its own.
      return -ENOENT;
  }
}

}  // namespace rackfs
