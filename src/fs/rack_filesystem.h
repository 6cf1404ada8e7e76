#pragma once

#include <cstdint>
#include <ctime>

#include "channels/channel_table.h"
#include "fs/change_watch.h"
#include "fs/failure_log.h"
#include "fs/file_times.h"
#include "fs/open_files.h"
#include "fs/output_watchdog.h"
#include "modules/module_tables.h"

namespace rackfs {

// Everything the filesystem's handlers work on; the session hands it to every
// handler. Built once the modules are discovered; the handlers only read it
// during the session, except for the file times, the open files, the failure
// log and the change watch, which are built for concurrent use. Files still
// open when the session ends are freed with it (or at the session's end).
struct RackFilesystem {
  // The owner ids are the process's (getuid, getgid). Without a channel
  // table (null) the tree has no names.
  explicit RackFilesystem(ModuleTables& modules, timespec startTime,
                          const ChannelTable* channels = nullptr);

  RackFilesystem(const RackFilesystem&) = delete;
  RackFilesystem& operator=(const RackFilesystem&) = delete;

  ModuleTables& Modules;         // outlives the filesystem
  const ChannelTable* Channels;  // outlives the filesystem; null: no names
  timespec StartTime{};          // every directory's three times
  uint32_t OwnerUid = 0;
  uint32_t OwnerGid = 0;
  FileTimes Times;             // per file, first asked for or last written
  FailureLog Failures;         // the handlers' failure lines, limited per file
  OpenFileRegistry OpenFiles;  // one record per open file
  // The open digital files waited on with poll; after OpenFiles, so that its
  // sampling ends before the records it reaches go.
  ChangeWatch Watch{Modules};
  // With --watchdog: restarted by every write, shown as the root's
  // "watchdog" file. Owned by the entry sequence; outlives the session.
  OutputWatchdog* Watchdog = nullptr;
};

}  // namespace rackfs
