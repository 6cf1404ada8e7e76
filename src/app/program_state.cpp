#include "app/program_state.h"

#include <unistd.h>

#include "common/no_destructor.h"
#include "fuse/timespec.h"

namespace rackfs {

ProgramState::ProgramState() : StartTime(Timespec::FromUtcNow()) {
  InitializeMountMetadata();
}

void ProgramState::InitializeMountMetadata() {
  OwnerUid = ::getuid();
  OwnerGid = ::getgid();
}

ProgramState& SharedState() {
  // Never destroyed: libfuse, the signal path and the exit handler may still
  // reach it while the process ends.
  static NoDestructor<ProgramState> state;
  return state.get();
}

}  // namespace rackfs
