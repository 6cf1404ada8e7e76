#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "fs/binary_content.h"
#include "fs/change_watch.h"
#include "fs/content_parsers.h"
#include "fs/file_failures.h"
#include "fs/file_node.h"
#include "fs/file_operations.h"
#include "fs/module_lookup.h"
#include "fs/node_attributes.h"
#include "fs/rack_inputs.h"
#include "fuse/timespec.h"
#include "modules/errors.h"

namespace rackfs {

namespace {

constexpr size_t kMaxWrite = std::numeric_limits<int32_t>::max();

// Only after the module took the value: a refused or failed write keeps the
// earlier time.
void RecordWriteTime(RackFilesystem& fs, const TreeNode& node) {
  fs.Times.Store(FileTimeKey(node), Timespec::FromUtcNow());
}

// A write the module took shows that someone is in charge of the outputs:
// the watchdog starts its countdown again.
void KeepOutputsAlive(RackFilesystem& fs, const TreeNode& node) {
  if (fs.Watchdog == nullptr) return;
  if (node.Kind == PathKind::WatchdogFile) {
    fs.Watchdog->Restart();
  } else {
    fs.Watchdog->Restart(OutputModule{node.KindOfModule, node.Module});
  }
}

// What every write the module (or the watchdog file) took does.
void NoteWriteTaken(RackFilesystem& fs, const TreeNode& node) {
  RecordWriteTime(fs, node);
  KeepOutputsAlive(fs, node);
}

// An output changes only through writes: its waiters look again.
void WakeOutputWaiters(RackFilesystem& fs, const TreeNode& node) {
  fs.Watch.WakeModule(node.KindOfModule, node.Module);
}

// The events files of the module get the write's lines at once: a value
// written and written back before the next sample is two changes all the
// same.
ModuleLevels* WrittenLevels(RackFilesystem& fs, const TreeNode& node) {
  RackInputs* inputs = fs.Watch.Inputs();
  return inputs != nullptr ? inputs->Levels(node.KindOfModule, node.Module) : nullptr;
}

// Names the channel for a channel's file.
int ReportWriteFailure(RackFilesystem& fs, const TreeNode& node, const char* message) {
  ReportFileFailure(
      fs, node,
      BusFailureLine(BusAccess::Write, node.KindOfModule, node.Module, node.Channel, message));
  return -EIO;
}

int WriteModuleState(RackFilesystem& fs, const TreeNode& node, uint16_t word, int result) {
  try {
    ModuleAt<WritableDigitalModule>(fs.Modules, node.KindOfModule, node.Module).WriteState(word);
    if (ModuleLevels* levels = WrittenLevels(fs, node)) {
      levels->OnWordWritten(LevelMoment::Now(), word);
    }
    NoteWriteTaken(fs, node);
    WakeOutputWaiters(fs, node);
    return result;
  } catch (const std::exception& e) {
    return ReportWriteFailure(fs, node, e.what());
  }
}

int WriteChannelState(RackFilesystem& fs, const TreeNode& node, bool on, int result) {
  try {
    // One read-modify-write under the module's lock: concurrent channel
    // writes to one module never undo each other's bits.
    ModuleAt<WritableDigitalModule>(fs.Modules, node.KindOfModule, node.Module)
        .WriteChannel(node.Channel, on);
    if (ModuleLevels* levels = WrittenLevels(fs, node)) {
      levels->OnChannelWritten(LevelMoment::Now(), node.Channel, on);
    }
    NoteWriteTaken(fs, node);
    WakeOutputWaiters(fs, node);
    return result;
  } catch (const std::exception& e) {
    return ReportWriteFailure(fs, node, e.what());
  }
}

int WriteAnalogChannel(RackFilesystem& fs, const TreeNode& node, std::string_view data) {
  try {
    WritableAnalogModule& output =
        ModuleAt<WritableAnalogModule>(fs.Modules, node.KindOfModule, node.Module);
    switch (node.AnalogKind) {
      case AnalogFileKind::RawText: {
        uint16_t raw = 0;
        if (!TryParseRawValue(data, raw)) return -EINVAL;
        output.WriteRaw(node.Channel, raw);
        break;
      }
      case AnalogFileKind::RawBinary:
        if (data.size() != 2) return -EINVAL;
        output.WriteRaw(node.Channel, static_cast<uint16_t>(GetLittleEndian(data)));
        break;
      case AnalogFileKind::VoltsBinary: {
        if (data.size() != 4) return -EINVAL;
        const float volts = GetBinary32(data);
        if (!std::isfinite(volts)) return -EINVAL;
        output.WriteVolts(node.Channel, static_cast<double>(volts));
        break;
      }
      case AnalogFileKind::VoltsText: {
        double volts = 0;
        if (!TryParseDouble(data, volts)) return -EINVAL;
        output.WriteVolts(node.Channel, volts);
        break;
      }
      default:
        // Resolution never yields amps files under an analog output.
        return -EINVAL;
    }
    NoteWriteTaken(fs, node);
    return static_cast<int>(data.size());
  } catch (const ArgumentError&) {
    // A value the module cannot take (channel, raw code, volts) is the
    // writer's mistake, not an I/O failure.
    return -EINVAL;
  } catch (const std::exception& e) {
    return ReportWriteFailure(fs, node, e.what());
  }
}

// Writing 0 resets a count; it is not an output's write (the watchdog is
// not fed by it).
int ResetCount(RackFilesystem& fs, const TreeNode& node, std::string_view data) {
  const size_t end = data.find_last_not_of(" \t\r\n");
  if (end == std::string_view::npos || data.substr(0, end + 1) != "0") return -EINVAL;
  RackInputs* inputs = fs.Watch.Inputs();
  if (inputs == nullptr) return -EINVAL;
  inputs->Counts().Reset(node.KindOfModule, node.Module, node.Channel);
  RecordWriteTime(fs, node);
  return static_cast<int>(data.size());
}

}  // namespace

int Write(RackFilesystem& fs, const TreeNode& node, const char* buffer, size_t size, off_t offset,
          const fuse_file_info* fi) {
  if (const int result = CheckFileNode(node); result != 0) return result;
  if (node.Kind == PathKind::WatchdogFile && size <= kMaxWrite) {
    // Whatever it says and wherever (an appending shell writes at the end):
    // a controller that has nothing to change shows it is alive.
    NoteWriteTaken(fs, node);
    return static_cast<int>(size);
  }
  const FileKindInfo& file = FileKindOf(node);
  const bool writable = IsWritable(KindInfo(node.KindOfModule), file);
  // A digital input is refused before the value is looked at; an analog
  // input's files are refused once the value's placement has been checked.
  if (!writable && file.ShownBy == FileSet::Digital) return -EACCES;
  // Every write carries the whole value from the start of the file. An
  // appending writer (the shell's >>, most logging and flow tools) cannot
  // choose: the kernel puts each of its writes at the reported size.
  const bool appending = fi != nullptr && (fi->flags & O_APPEND) != 0;
  if ((offset != 0 && !appending) || size > kMaxWrite) return -EINVAL;
  if (!writable) return -EACCES;

  const std::string_view data(size == 0 ? "" : buffer, size);
  const int fullSize = static_cast<int>(size);
  const int32_t width = KindInfo(node.KindOfModule).StateWidth;
  switch (node.Kind) {
    case PathKind::ModuleStateText: {
      uint16_t word = 0;
      if (!TryParseState(data, width, word)) return -EINVAL;
      return WriteModuleState(fs, node, word, fullSize);
    }
    case PathKind::ModuleStateBinary:
      if (size != ModuleStateBinaryLength(width)) return -EINVAL;
      return WriteModuleState(fs, node, static_cast<uint16_t>(GetLittleEndian(data)), fullSize);
    case PathKind::ChannelStateText: {
      bool on = false;
      if (!TryParseChannelState(data, on)) return -EINVAL;
      return WriteChannelState(fs, node, on, fullSize);
    }
    case PathKind::ChannelStateBinary:
      if (size != 1) return -EINVAL;
      return WriteChannelState(fs, node, data[0] != 0, fullSize);
    case PathKind::AnalogChannelFile:
      return WriteAnalogChannel(fs, node, data);
    case PathKind::CountFile:
      return ResetCount(fs, node, data);

    default:
      return -EISDIR;
  }
}

}  // namespace rackfs
