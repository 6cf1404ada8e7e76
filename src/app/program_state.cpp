#include "app/program_state.h"

#include <unistd.h>

#include <new>
#include <type_traits>

#include "fuse/timespec.h"

namespace rackfs {

ProgramState::ProgramState() : StartTime(Timespec::FromUtcNow()) { InitializeMountMetadata(); }

void ProgramState::InitializeMountMetadata() {
  OwnerUid = ::getuid();
  OwnerGid = ::getgid();
}

ProgramState& SharedState() {
  // Never destroyed: libfuse, the signal path and the exit handler may still
  // reach it while the process ends.
  static ProgramState* const state = [] {
    static std::aligned_storage_t<sizeof(ProgramState), alignof(ProgramState)> storage;
    return ::new (&storage) ProgramState();
  }();
  return *state;
}

}  // namespace rackfs
