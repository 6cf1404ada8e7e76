#pragma once

#include <cstdint>
#include <string_view>

#include "modules/module_tables.h"

namespace rackfs {

// The module kind, which is also the top-level directory of the tree.
enum class DomainKind : int32_t {
  DigitalOutput = 0,
  DigitalInput = 1,
  AnalogOutput = 2,
  AnalogInput = 3,
};

// The file of an analog channel directory.
enum class AnalogFileKind : int32_t {
  None = 0,
  VoltsText = 1,
  RawText = 2,
  VoltsBinary = 3,
  RawBinary = 4,
  AmpsText = 5,
  AmpsBinary = 6,
};

// The kind of node a path names.
enum class PathKind : int32_t {
  Unknown = 0,
  Root = 1,                // /
  DomainDirectory = 2,     // /D
  ModuleDirectory = 3,     // /D/M
  ModuleStateText = 4,     // /D/M/state.txt
  ModuleStateBinary = 5,   // /D/M/state.bin
  ChannelRoot = 6,         // /D/M/channel
  ChannelDirectory = 7,    // /D/M/channel/C
  ChannelStateText = 8,    // /D/M/channel/C/state.txt
  ChannelStateBinary = 9,  // /D/M/channel/C/state.bin
  AnalogChannelFile = 10,  // /D/M/channel/C/<analog file>
};

// What a path resolves to. After a failed resolution only Kind (Unknown) is
// meaningful.
struct ResolvedPath {
  PathKind Kind = PathKind::Unknown;
  DomainKind Domain = DomainKind::DigitalOutput;
  int32_t Module = -1;
  int32_t Channel = -1;
  AnalogFileKind AnalogKind = AnalogFileKind::None;
};

inline constexpr DomainKind kAllDomains[] = {DomainKind::DigitalOutput, DomainKind::DigitalInput,
                                             DomainKind::AnalogOutput, DomainKind::AnalogInput};

// "digital-output", "digital-input", "analog-output", "analog-input".
std::string_view DomainDirectoryName(DomainKind domain);
// 16, 16, 2, 4.
int32_t ChannelCount(DomainKind domain);
// "volts.txt" ... "amps.bin"; empty for None.
std::string_view AnalogFileName(AnalogFileKind kind);

bool IsFileKind(PathKind kind);
bool IsInputDomain(DomainKind domain);
bool IsDigitalDomain(DomainKind domain);

// Computes the node of a path from the path alone and the availability flags;
// nothing is stored and nothing is allocated. Leading, trailing and repeated
// slashes are ignored; every other byte is significant.
bool TryResolvePath(const ModuleTables& modules, std::string_view path, ResolvedPath& result);
// The same for libfuse's NUL-terminated path; a null path does not resolve.
bool TryResolvePath(const ModuleTables& modules, const char* path, ResolvedPath& result);

// The availability flag of one module; false for an unknown domain or an
// index outside 0 to 7.
bool IsModuleAvailable(const ModuleTables& modules, DomainKind domain, int32_t module);

// Index texts are one or more ASCII digits and nothing else (leading zeros
// allowed). On failure the index is -1.
bool TryParseModuleIndex(std::string_view text, int32_t& index);
bool TryParseChannelIndex(DomainKind domain, std::string_view text, int32_t& index);
bool TryParseAnalogFileKind(std::string_view name, AnalogFileKind& kind);

}  // namespace rackfs
