/*
 * Reads the process's real user and group ids once, so later id changes do not alter the owner.
 */
#include "fs/rack_filesystem.h"

#include <unistd.h>

namespace rackfs {

RackFilesystem::RackFilesystem(ModuleTables& modules, timespec startTime,
                               const ChannelTable* channels)
    : Modules(modules),
      Channels(channels),
      StartTime(startTime),
      OwnerUid(::getuid()),
      OwnerGid(::getgid()) {}

}  // namespace rackfs
