#include "fs/attribute_handlers.h"

#include <cerrno>
#include <charconv>
#include <string_view>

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

}  // namespace

int Getattr(ProgramState& state, const char* path, struct stat* st) {
  ResolvedPath node;
  if (!TryResolvePath(state.Modules, path, node)) return -ENOENT;
  if (st == nullptr) return -EIO;
  *st = IsFileKind(node.Kind) ? CreateFileStat(state, node, path) : CreateDirectoryStat(state);
  return 0;
}

int Readdir(ProgramState& state, const char* path, void* buffer, fuse_fill_dir_t filler) {
  ResolvedPath node;
  if (!TryResolvePath(state.Modules, path, node)) return -ENOENT;
  if (filler == nullptr) return -EIO;

  Fill(buffer, filler, ".");
  Fill(buffer, filler, "..");

  switch (node.Kind) {
    case PathKind::Root:
      for (DomainKind domain : kAllDomains) FillName(buffer, filler, DomainDirectoryName(domain));
      return 0;
    case PathKind::DomainDirectory:
      for (int32_t module = 0; module < kModulesPerKind; ++module) {
        if (IsModuleAvailable(state.Modules, node.Domain, module)) {
          FillIndex(buffer, filler, module);
        }
      }
      return 0;
    case PathKind::ModuleDirectory:
      if (IsDigitalDomain(node.Domain)) {
        Fill(buffer, filler, "state.txt");
        Fill(buffer, filler, "state.bin");
      }
      Fill(buffer, filler, "channel");
      return 0;
    case PathKind::ChannelRoot:
      for (int32_t channel = 0; channel < ChannelCount(node.Domain); ++channel) {
        FillIndex(buffer, filler, channel);
      }
      return 0;
    case PathKind::ChannelDirectory:
      if (IsDigitalDomain(node.Domain)) {
        Fill(buffer, filler, "state.txt");
        Fill(buffer, filler, "state.bin");
        return 0;
      }
      for (AnalogFileKind kind :
           {AnalogFileKind::VoltsText, AnalogFileKind::RawText, AnalogFileKind::AmpsText,
            AnalogFileKind::VoltsBinary, AnalogFileKind::RawBinary, AnalogFileKind::AmpsBinary}) {
        const bool amps = kind == AnalogFileKind::AmpsText || kind == AnalogFileKind::AmpsBinary;
        if (amps && node.Domain != DomainKind::AnalogInput) continue;
        FillName(buffer, filler, AnalogFileName(kind));
      }
      return 0;
    default:
      // A file has no entries of its own.
      return -ENOENT;
  }
}

}  // namespace rackfs
