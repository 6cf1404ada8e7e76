#include "fs/path_resolution.h"

#include <array>
#include <charconv>

namespace rackfs {

namespace {

constexpr std::string_view kStateText = "state.txt";
constexpr std::string_view kStateBinary = "state.bin";
constexpr std::string_view kChannel = "channel";

constexpr AnalogFileKind kAnalogKindsInOrder[] = {
    AnalogFileKind::VoltsText, AnalogFileKind::RawText,  AnalogFileKind::VoltsBinary,
    AnalogFileKind::RawBinary, AnalogFileKind::AmpsText, AnalogFileKind::AmpsBinary,
};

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

bool TryMatchDomain(std::string_view name, DomainKind& domain) {
  for (DomainKind candidate : kAllDomains) {
    if (name == DomainDirectoryName(candidate)) {
      domain = candidate;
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

std::string_view DomainDirectoryName(DomainKind domain) {
  switch (domain) {
    case DomainKind::DigitalOutput:
      return "digital-output";
    case DomainKind::DigitalInput:
      return "digital-input";
    case DomainKind::AnalogOutput:
      return "analog-output";
    case DomainKind::AnalogInput:
      return "analog-input";
  }
  return {};
}

int32_t ChannelCount(DomainKind domain) {
  switch (domain) {
    case DomainKind::AnalogOutput:
      return 2;
    case DomainKind::AnalogInput:
      return 4;
    default:
      return 16;
  }
}

std::string_view AnalogFileName(AnalogFileKind kind) {
  switch (kind) {
    case AnalogFileKind::VoltsText:
      return "volts.txt";
    case AnalogFileKind::RawText:
      return "raw.txt";
    case AnalogFileKind::VoltsBinary:
      return "volts.bin";
    case AnalogFileKind::RawBinary:
      return "raw.bin";
    case AnalogFileKind::AmpsText:
      return "amps.txt";
    case AnalogFileKind::AmpsBinary:
      return "amps.bin";
    case AnalogFileKind::None:
      break;
  }
  return {};
}

bool IsFileKind(PathKind kind) {
  switch (kind) {
    case PathKind::ModuleStateText:
    case PathKind::ModuleStateBinary:
    case PathKind::ChannelStateText:
    case PathKind::ChannelStateBinary:
    case PathKind::AnalogChannelFile:
      return true;
    default:
      return false;
  }
}

bool IsDigitalDomain(DomainKind domain) {
  return domain == DomainKind::DigitalOutput || domain == DomainKind::DigitalInput;
}

bool IsInputDomain(DomainKind domain) {
  return domain == DomainKind::DigitalInput || domain == DomainKind::AnalogInput;
}

bool IsModuleAvailable(const ModuleTables& modules, DomainKind domain, int32_t module) {
  if (module < 0 || module >= kModulesPerKind) return false;
  const auto slot = static_cast<size_t>(module);
  switch (domain) {
    case DomainKind::DigitalOutput:
      return modules.DigitalOutputAvailable[slot];
    case DomainKind::DigitalInput:
      return modules.DigitalInputAvailable[slot];
    case DomainKind::AnalogOutput:
      return modules.AnalogOutputAvailable[slot];
    case DomainKind::AnalogInput:
      return modules.AnalogInputAvailable[slot];
  }
  return false;
}

bool TryParseModuleIndex(std::string_view text, int32_t& index) {
  index = -1;
  int32_t value = 0;
  if (!TryParseDecimalIndex(text, value) || value > kModulesPerKind - 1) return false;
  index = value;
  return true;
}

bool TryParseChannelIndex(DomainKind domain, std::string_view text, int32_t& index) {
  index = -1;
  int32_t value = 0;
  if (!TryParseDecimalIndex(text, value) || value >= ChannelCount(domain)) return false;
  index = value;
  return true;
}

bool TryParseAnalogFileKind(std::string_view name, AnalogFileKind& kind) {
  for (AnalogFileKind candidate : kAnalogKindsInOrder) {
    if (name == AnalogFileName(candidate)) {
      kind = candidate;
      return true;
    }
  }
  kind = AnalogFileKind::None;
  return false;
}

bool TryResolvePath(const ModuleTables& modules, const char* path, ResolvedPath& result) {
  if (path == nullptr) {
    result = ResolvedPath{};
    return false;
  }
  return TryResolvePath(modules, std::string_view(path), result);
}

bool TryResolvePath(const ModuleTables& modules, std::string_view path, ResolvedPath& result) {
  result = ResolvedPath{};
  if (path.empty()) return false;

  const Pieces pieces = SplitPath(path);
  const size_t n = pieces.count;
  if (n == 0) return Succeed(result, PathKind::Root);

  if (!TryMatchDomain(pieces.items[0], result.Domain)) return false;
  if (n == 1) return Succeed(result, PathKind::DomainDirectory);

  if (!TryParseModuleIndex(pieces.items[1], result.Module)) return false;
  if (!IsModuleAvailable(modules, result.Domain, result.Module)) return false;
  if (n == 2) return Succeed(result, PathKind::ModuleDirectory);

  const std::string_view third = pieces.items[2];
  if (n == 3) {
    if (IsDigitalDomain(result.Domain)) {
      if (third == kStateText) return Succeed(result, PathKind::ModuleStateText);
      if (third == kStateBinary) return Succeed(result, PathKind::ModuleStateBinary);
    }
    if (third == kChannel) return Succeed(result, PathKind::ChannelRoot);
    return false;
  }

  if (third != kChannel) return false;
  if (!TryParseChannelIndex(result.Domain, pieces.items[3], result.Channel)) return false;
  if (n == 4) return Succeed(result, PathKind::ChannelDirectory);
  if (n > 5) return false;

  const std::string_view file = pieces.items[4];
  switch (result.Domain) {
    case DomainKind::AnalogOutput:
      if (!TryParseAnalogFileKind(file, result.AnalogKind)) return false;
      if (result.AnalogKind == AnalogFileKind::AmpsText ||
          result.AnalogKind == AnalogFileKind::AmpsBinary) {
        return false;
      }
      return Succeed(result, PathKind::AnalogChannelFile);
    case DomainKind::AnalogInput:
      if (!TryParseAnalogFileKind(file, result.AnalogKind)) return false;
      return Succeed(result, PathKind::AnalogChannelFile);
    case DomainKind::DigitalOutput:
    case DomainKind::DigitalInput:
      if (file == kStateText) return Succeed(result, PathKind::ChannelStateText);
      if (file == kStateBinary) return Succeed(result, PathKind::ChannelStateBinary);
      return false;
  }
  return false;
}

}  // namespace rackfs
