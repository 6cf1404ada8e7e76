#include "fs/rack_filesystem.h"

#include <unistd.h>

namespace rackfs {

RackFilesystem::RackFilesystem(ModuleTables& modules, timespec startTime)
    : Modules(modules), StartTime(startTime), OwnerUid(::getuid()), OwnerGid(::getgid()) {}

}  // namespace rackfs
