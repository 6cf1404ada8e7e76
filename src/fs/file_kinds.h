#pragma once

#include <cstdint>
#include <string_view>

#include "fs/content_lengths.h"
#include "modules/module_kinds.h"

namespace rackfs {

// The files the daemon adds where its options and table ask for them: a
// digital module's stream of changes (--events) and a counting input
// channel's count (count= in the channel table).
inline constexpr std::string_view kEventsFileName = "events.txt";
inline constexpr std::string_view kCountFileName = "count.txt";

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
  // With a channel table only:
  ByNameDirectory = 11,  // /by-name
  ChannelLink = 12,      // /by-name/NAME, a symbolic link to the module or channel
  WatchdogFile = 13,     // /watchdog, only with the watchdog
  CountFile = 14,        // /D/M/channel/C/count.txt, only on a counting channel
  EventsFile = 15,       // /D/M/events.txt, only with --events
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

// Which directory holds a file: the module's or a channel's (or the root).
enum class FileNode { Module, Channel, Root };

struct FileKindInfo {
  std::string_view Name;
  FileNode Node;
  PathKind Path;          // what a path to the file resolves to
  AnalogFileKind Analog;  // None for the digital files
  // The size the file reports in a module of the kind.
  int32_t (*Length)(const ModuleKindInfo& kind);
  bool Writable;    // on an output module; an input module's files are read-only
  FileSet ShownBy;  // the modules whose directories hold it
  bool InputsOnly;  // and only those of input modules
  // Shown only where the filesystem adds it (its options and table say
  // where), never by the kind's row alone.
  bool Added = false;
};

template <size_t kLength>
constexpr int32_t FixedLength(const ModuleKindInfo&) {
  return static_cast<int32_t>(kLength);
}
constexpr int32_t StateTextLength(const ModuleKindInfo& kind) {
  return static_cast<int32_t>(ModuleStateTextLength(kind.StateWidth));
}
constexpr int32_t StateBinaryLength(const ModuleKindInfo& kind) {
  return static_cast<int32_t>(ModuleStateBinaryLength(kind.StateWidth));
}

// Every file of the tree, in listing order.
inline constexpr FileKindInfo kFileKinds[] = {
    {"state.txt", FileNode::Module, PathKind::ModuleStateText, AnalogFileKind::None,
     StateTextLength, true, FileSet::Digital, false},
    {"state.bin", FileNode::Module, PathKind::ModuleStateBinary, AnalogFileKind::None,
     StateBinaryLength, true, FileSet::Digital, false},
    {"state.txt", FileNode::Channel, PathKind::ChannelStateText, AnalogFileKind::None,
     FixedLength<kChannelStateTextLength>, true, FileSet::Digital, false},
    {"state.bin", FileNode::Channel, PathKind::ChannelStateBinary, AnalogFileKind::None,
     FixedLength<kChannelStateBinaryLength>, true, FileSet::Digital, false},
    {"volts.txt", FileNode::Channel, PathKind::AnalogChannelFile, AnalogFileKind::VoltsText,
     FixedLength<kAnalogContentArea>, true, FileSet::Analog, false},
    {"raw.txt", FileNode::Channel, PathKind::AnalogChannelFile, AnalogFileKind::RawText,
     FixedLength<kAnalogContentArea>, true, FileSet::Analog, false},
    // An output drives a voltage; only an input measures a current.
    {"amps.txt", FileNode::Channel, PathKind::AnalogChannelFile, AnalogFileKind::AmpsText,
     FixedLength<kAnalogContentArea>, false, FileSet::Analog, true},
    {"volts.bin", FileNode::Channel, PathKind::AnalogChannelFile, AnalogFileKind::VoltsBinary,
     FixedLength<kBinary32Length>, true, FileSet::Analog, false},
    {"raw.bin", FileNode::Channel, PathKind::AnalogChannelFile, AnalogFileKind::RawBinary,
     FixedLength<kRawBinaryLength>, true, FileSet::Analog, false},
    {"amps.bin", FileNode::Channel, PathKind::AnalogChannelFile, AnalogFileKind::AmpsBinary,
     FixedLength<kBinary32Length>, false, FileSet::Analog, true},
    // The watchdog's timeout and time left; any write restarts it.
    {"watchdog", FileNode::Root, PathKind::WatchdogFile, AnalogFileKind::None,
     FixedLength<kWatchdogTextArea>, true, FileSet::Digital, false},
    // A counting input channel's edges; writing 0 resets them.
    {kCountFileName, FileNode::Channel, PathKind::CountFile, AnalogFileKind::None,
     FixedLength<kCountTextArea>, true, FileSet::Digital, true, true},
    // A stream: its size is 0, as for the kernel's own streams.
    {kEventsFileName, FileNode::Module, PathKind::EventsFile, AnalogFileKind::None, FixedLength<0>,
     false, FileSet::Digital, false, true},
};

// Whether directories of modules of this kind hold the file.
constexpr bool Shows(const ModuleKindInfo& kind, const FileKindInfo& file) {
  return !file.Added && file.ShownBy == kind.Files &&
         (!file.InputsOnly || kind.Direction == ModuleDirection::Input);
}

// The row of a resolved file; null for a directory.
constexpr const FileKindInfo* FindFileKind(PathKind path, AnalogFileKind analog) {
  for (const FileKindInfo& file : kFileKinds) {
    if (file.Path == path && file.Analog == analog) return &file;
  }
  return nullptr;
}

// Whether the file of a module of this kind takes writes: an output's
// files, and an input's count (its reset).
constexpr bool IsWritable(const ModuleKindInfo& kind, const FileKindInfo& file) {
  return file.Writable &&
         (kind.Direction == ModuleDirection::Output || file.Path == PathKind::CountFile);
}

}  // namespace rackfs
