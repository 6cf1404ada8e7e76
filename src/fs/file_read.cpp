#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include "common/console.h"
#include "fs/content_render.h"
#include "fs/file_node.h"
#include "fs/file_operations.h"

namespace rackfs {

namespace {

constexpr uint64_t kMaxTransfer = std::numeric_limits<int32_t>::max();

// A failed conversion must not look like a real reading of 0 V: the read fails
// and says why.
int ReportReadFailure(const ResolvedPath& node, const char* message) {
  Console::Err("I2C read failed for " + std::string(DomainDirectoryName(node.Domain)) + " " +
               std::to_string(node.Module) + " channel " + std::to_string(node.Channel) + ": " +
               message);
  return -EIO;
}

}  // namespace

int32_t CopyToFuseBuffer(const char* content, int32_t length, char* destination, size_t size,
                         off_t offset) {
  const auto start = static_cast<uint64_t>(offset);
  if (start > kMaxTransfer) return 0;
  if (length <= 0 || start >= static_cast<uint64_t>(length)) return 0;
  const uint64_t available = static_cast<uint64_t>(length) - start;
  const uint64_t wanted = std::min<uint64_t>(size, kMaxTransfer);
  const uint64_t count = std::min(available, wanted);
  if (count == 0) return 0;
  std::memcpy(destination, content + start, count);
  return static_cast<int32_t>(count);
}

int Read(ProgramState& state, const char* path, char* buffer, size_t size, off_t offset) {
  ResolvedPath node;
  if (const int result = ResolveFileNode(state, path, node); result != 0) return result;

  // Rendered before the offset is looked at: every read call is one sample.
  std::array<char, kAnalogContentArea> content{};
  int32_t length = 0;
  const bool isOutput = node.Domain == DomainKind::DigitalOutput;
  ModuleTables& modules = state.Modules;
  switch (node.Kind) {
    case PathKind::ModuleStateText:
      FillModuleStateBytes(modules, isOutput, node.Module,
                           std::span(content).first<kModuleStateTextLength>());
      length = kModuleStateTextLength;
      break;
    case PathKind::ModuleStateBinary:
      FillModuleStateBinaryBytes(modules, isOutput, node.Module,
                                 std::span(content).first<kModuleStateBinaryLength>());
      length = kModuleStateBinaryLength;
      break;
    case PathKind::ChannelStateText:
      FillChannelStateBytes(modules, isOutput, node.Module, node.Channel,
                            std::span(content).first<kChannelStateTextLength>());
      length = kChannelStateTextLength;
      break;
    case PathKind::ChannelStateBinary:
      FillChannelStateBinaryBytes(modules, isOutput, node.Module, node.Channel,
                                  std::span(content).first<kChannelStateBinaryLength>());
      length = kChannelStateBinaryLength;
      break;
    case PathKind::AnalogChannelFile:
      try {
        length = FillAnalogChannelBytes(modules, node.Domain, node.AnalogKind, node.Module,
                                        node.Channel, content);
      } catch (const std::exception& e) {
        return ReportReadFailure(node, e.what());
      }
      break;
    default:
      return -EISDIR;
  }
  return CopyToFuseBuffer(content.data(), length, buffer, size, offset);
}

}  // namespace rackfs
