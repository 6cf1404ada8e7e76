#include "fs/fuse_operations.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <climits>

#include "fs/attribute_changes.h"
#include "fs/attribute_handlers.h"
#include "fs/change_watch.h"
#include "fs/channel_links.h"
#include "fs/directory_listing.h"
#include "fs/event_files.h"
#include "fs/file_node.h"
#include "fs/file_operations.h"
#include "fs/file_poll.h"
#include "fs/module_handoff.h"
#include "fs/namespace_refusals.h"
#include "fs/node_inodes.h"
#include "fs/open_files.h"
#include "fs/request_boundary.h"

namespace rackfs {

namespace {

// How long the kernel may keep an entry or attributes: every read reaches
// the daemon anyway (direct I/O), and the tree does not change.
constexpr double kCacheSeconds = 1.0;

// The node a name in a directory names. "." and ".." are looked up too, by
// inode: the kernel asks for them when the tree is exported.
bool TryChildOf(const ServedFilesystem& served, fuse_ino_t parent, const char* name,
                TreeNode& node) {
  TreeNode directory;
  if (name == nullptr || !TryNodeOfInode(served.Files, parent, directory)) return false;
  return TryChildNode(served.Files, directory, name, node);
}

int AttributesOf(ServedFilesystem& served, const TreeNode& node, struct stat& st) {
  if (const int result = Getattr(served.Files, node, &st); result != 0) return result;
  st.st_ino = InodeOf(node, served.Files.Channels);
  return 0;
}

int EntryOf(ServedFilesystem& served, const TreeNode& node, fuse_entry_param& entry) {
  entry = fuse_entry_param{};
  if (const int result = AttributesOf(served, node, entry.attr); result != 0) return result;
  entry.ino = entry.attr.st_ino;
  entry.attr_timeout = kCacheSeconds;
  entry.entry_timeout = kCacheSeconds;
  return 0;
}

void Init(void* /*userData*/, fuse_conn_info* connection) {
  // Every node keeps its inode for the whole session, so the kernel may
  // look nodes up by inode alone (an exported tree, a handle kept across
  // a remount).
  if (connection != nullptr && (connection->capable & FUSE_CAP_EXPORT_SUPPORT) != 0) {
    connection->want |= FUSE_CAP_EXPORT_SUPPORT;
  }
}

// The end of the session: the queues first (their tasks reach the files),
// then the sampler (it reaches the open files' records), then the records
// of files still open.
void Destroy(void* userData) {
  if (userData == nullptr) return;
  auto& served = *static_cast<ServedFilesystem*>(userData);
  served.Queues.Close();
  served.Files.Watch.Stop();
  served.Files.OpenFiles.Clear();
}

void Lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
  Dispatch(request, [&](ServedFilesystem& served) {
    TreeNode node;
    if (!TryChildOf(served, parent, name, node)) return -ENOENT;
    fuse_entry_param entry;
    if (const int result = EntryOf(served, node, entry); result != 0) return result;
    fuse_reply_entry(request, &entry);
    return 0;
  });
}

void GetAttributes(fuse_req_t request, fuse_ino_t inode, fuse_file_info* /*fi*/) {
  Dispatch(request, [&](ServedFilesystem& served) {
    TreeNode node;
    if (!TryNodeOfInode(served.Files, inode, node)) return -ENOENT;
    struct stat st {};
    if (const int result = AttributesOf(served, node, st); result != 0) return result;
    fuse_reply_attr(request, &st, kCacheSeconds);
    return 0;
  });
}

void SetAttributes(fuse_req_t request, fuse_ino_t inode, struct stat* attributes, int valid,
                   fuse_file_info* /*fi*/) {
  Dispatch(request, [&](ServedFilesystem& served) {
    TreeNode node;
    if (!TryNodeOfInode(served.Files, inode, node)) return -ENOENT;
    if (attributes == nullptr) return -EINVAL;
    const fuse_ctx* context = fuse_req_ctx(request);
    const Caller caller{context != nullptr ? context->uid : served.Files.OwnerUid};
    if (const int result = ChangeAttributes(served.Files, node, *attributes, valid, caller);
        result != 0) {
      return result;
    }
    struct stat st {};
    if (const int result = AttributesOf(served, node, st); result != 0) return result;
    fuse_reply_attr(request, &st, kCacheSeconds);
    return 0;
  });
}

void ReadDirectory(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset,
                   fuse_file_info* /*fi*/) {
  Dispatch(request, [&](ServedFilesystem& served) {
    TreeNode node;
    if (!TryNodeOfInode(served.Files, inode, node)) return -ENOENT;
    return ReplyListing(request, served.Files, node, size, offset);
  });
}

void ReadLink(fuse_req_t request, fuse_ino_t inode) {
  Dispatch(request, [&](ServedFilesystem& served) {
    TreeNode node;
    if (!TryNodeOfInode(served.Files, inode, node)) return -ENOENT;
    std::array<char, PATH_MAX + 1> target{};
    if (const int result = Readlink(node, target.data(), target.size()); result != 0) {
      return result;
    }
    fuse_reply_readlink(request, target.data());
    return 0;
  });
}

void OpenFileNode(fuse_req_t request, fuse_ino_t inode, fuse_file_info* fi) {
  Dispatch(request, [&](ServedFilesystem& served) {
    TreeNode node;
    if (!TryNodeOfInode(served.Files, inode, node)) return -ENOENT;
    if (const int result = Open(served.Files, node, fi); result != 0) return result;
    // An open whose caller was interrupted meanwhile is not kept.
    if (fuse_reply_open(request, fi) == -ENOENT) Release(served.Files, fi);
    return 0;
  });
}

void CreateFileNode(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t /*mode*/,
                    fuse_file_info* fi) {
  Dispatch(request, [&](ServedFilesystem& served) {
    TreeNode node;
    if (!TryChildOf(served, parent, name, node)) return -ENOENT;
    if (const int result = Create(served.Files, node, fi); result != 0) return result;
    fuse_entry_param entry;
    if (const int result = EntryOf(served, node, entry); result != 0) {
      Release(served.Files, fi);
      return result;
    }
    if (fuse_reply_create(request, &entry, fi) == -ENOENT) Release(served.Files, fi);
    return 0;
  });
}

// A regular file is made as a create makes it (and nothing can be: the name
// is new, as the kernel looked it up first); anything else is refused.
void MakeNode(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode,
              dev_t /*device*/) {
  Dispatch(request, [&](ServedFilesystem& served) {
    if (!S_ISREG(mode)) return -EPERM;
    TreeNode node;
    if (!TryChildOf(served, parent, name, node)) return -ENOENT;
    fuse_file_info fi{};
    fi.flags = O_CREAT | O_EXCL | O_WRONLY;
    if (const int result = Create(served.Files, node, &fi); result != 0) return result;
    Release(served.Files, &fi);
    fuse_entry_param entry;
    if (const int result = EntryOf(served, node, entry); result != 0) return result;
    fuse_reply_entry(request, &entry);
    return 0;
  });
}

void ReleaseFileNode(fuse_req_t request, fuse_ino_t /*inode*/, fuse_file_info* fi) {
  Dispatch(request, [&](ServedFilesystem& served) {
    Release(served.Files, fi);
    fuse_reply_err(request, 0);
    return 0;
  });
}

void ReadFileNode(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset,
                  fuse_file_info* fi) {
  Dispatch(request, [&](ServedFilesystem& served) {
    TreeNode node;
    if (!TryNodeOfInode(served.Files, inode, node)) return -ENOENT;
    // A stream answers when it has lines, from wherever they come.
    if (node.Kind == PathKind::EventsFile) {
      return ReadEvents(request, fi != nullptr ? OpenFileRegistry::FromHandle(fi->fh) : nullptr,
                        size, fi != nullptr ? fi->flags : 0);
    }
    return HandToModule(request, served, node, fi,
                        FileRequest{FileOperation::Read, size, offset, nullptr, nullptr});
  });
}

void WriteFileNode(fuse_req_t request, fuse_ino_t inode, const char* bytes, size_t size,
                   off_t offset, fuse_file_info* fi) {
  Dispatch(request, [&](ServedFilesystem& served) {
    TreeNode node;
    if (!TryNodeOfInode(served.Files, inode, node)) return -ENOENT;
    return HandToModule(request, served, node, fi,
                        FileRequest{FileOperation::Write, size, offset, bytes, nullptr});
  });
}

void PollFileNode(fuse_req_t request, fuse_ino_t inode, fuse_file_info* fi,
                  fuse_pollhandle* handle) {
  // Owned from here on, whatever happens below; the request takes it over.
  PollHandle waiter(handle);
  Dispatch(request, [&](ServedFilesystem& served) {
    TreeNode node;
    if (!TryNodeOfInode(served.Files, inode, node)) return -ENOENT;
    return HandToModule(request, served, node, fi,
                        FileRequest{FileOperation::Poll, 0, 0, nullptr, &waiter});
  });
}

}  // namespace

void BindOperations(fuse_lowlevel_ops& operations) {
  operations.init = Init;
  operations.destroy = Destroy;
  operations.lookup = Lookup;
  operations.getattr = GetAttributes;
  operations.setattr = SetAttributes;
  operations.readdir = ReadDirectory;
  operations.readlink = ReadLink;
  operations.open = OpenFileNode;
  operations.create = CreateFileNode;
  operations.mknod = MakeNode;
  operations.release = ReleaseFileNode;
  operations.read = ReadFileNode;
  operations.write = WriteFileNode;
  operations.poll = PollFileNode;
  BindNamespaceRefusals(operations);
}

}  // namespace rackfs
