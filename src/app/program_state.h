#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "app/open_files.h"
#include "app/own_mount.h"
#include "app/timestamp_map.h"
#include "fuse/fuse_api.h"
#include "modules/module_tables.h"

namespace rackfs {

class ChangeWatch;

// The program-wide state. Start-up writes everything before the session
// begins; during the session the handlers only read it, except for the
// timestamp map, the open files and the unmount-started flag, which are
// built for concurrent use.
struct ProgramState {
  // Takes StartTime from the clock and the owner ids from getuid/getgid.
  ProgramState();

  ProgramState(const ProgramState&) = delete;
  ProgramState& operator=(const ProgramState&) = delete;

  // Reads the owner ids again (start-up, before the mount).
  void InitializeMountMetadata();

  ModuleTables Modules;
  bool Verbose = false;
  timespec StartTime{};
  uint32_t OwnerUid = 0;
  uint32_t OwnerGid = 0;
  TimestampMap FileTimestamps;
  OpenFileRegistry OpenFiles;  // one record per open file, for the handlers
  // The waiters on digital files; set for the session by start-up, absent
  // (no change is ever signalled) where nobody made one.
  ChangeWatch* Watch = nullptr;
  fuse_operations Operations{};

  std::optional<std::string> MountPoint;  // recorded for the one unmount attempt, as given
  OwnMount Mount;                         // which mount that attempt may remove
  std::atomic<int32_t> UnmountStarted{0};
};

// The process's one state object, created on first use.
ProgramState& SharedState();

}  // namespace rackfs
