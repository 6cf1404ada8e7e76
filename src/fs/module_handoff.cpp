#include "fs/module_handoff.h"

#include "fs/file_node.h"
#include "fs/open_files.h"

namespace rackfs {

bool NeedsModule(const RackFilesystem& /*fs*/, const TreeNode& node, FileRequest request) {
  // The watchdog file and the inputs' files live in memory.
  if (CheckFileNode(node) != 0 || node.Kind == PathKind::WatchdogFile ||
      node.Kind == PathKind::CountFile || node.Kind == PathKind::EventsFile) {
    return false;
  }
  const ModuleKindInfo& kind = KindInfo(node.KindOfModule);
  switch (request) {
    case FileRequest::Read:
      // An analog output's driver answers the values last written.
      return kind.Files == FileSet::Digital || kind.Direction == ModuleDirection::Input;
    case FileRequest::Write:
      // A file that takes no writes refuses them without its module.
      return IsWritable(kind, FileKindOf(node));
    case FileRequest::Poll:
      // Only a digital file's poll looks at its module.
      return kind.Files == FileSet::Digital;
  }
  return true;
}

}  // namespace rackfs
