#include "fs/fuse_operations.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "fs/attribute_handlers.h"
#include "fs/change_watch.h"
#include "fs/channel_links.h"
#include "fs/file_node.h"
#include "fs/file_operations.h"
#include "fs/file_poll.h"
#include "fs/namespace_refusals.h"
#include "fs/node_inodes.h"
#include "fs/open_files.h"

namespace rackfs {

namespace {

// How long the kernel may keep an entry or attributes: every read reaches
// the daemon anyway (direct I/O), and the tree does not change.
constexpr double kCacheSeconds = 1.0;

// The largest content the daemon renders: what a read ever answers.
constexpr size_t kLargestContent = OpenFile::kContentCapacity;

// The one boundary between libfuse and the handlers: runs one handler on
// the session's filesystem. The handler answers the request itself and
// returns 0 (it may also have handed it to a module's queue, whose task
// answers it), or returns a negated errno value that is answered here.
// Anything thrown answers EIO; handlers answer as their last step.
template <typename Handler>
void Dispatch(fuse_req_t request, Handler&& handler) noexcept {
  try {
    auto* served = static_cast<ServedFilesystem*>(fuse_req_userdata(request));
    const int result = served == nullptr ? -EIO : handler(*served);
    if (result < 0) fuse_reply_err(request, -result);
  } catch (...) {
    fuse_reply_err(request, EIO);
  }
}

// The node of an inode, and its path for the path handlers.
struct Node {
  ResolvedPath Resolved;
  std::string Path;
};

// The directory holding a node of this shortest path (the root's is the root).
std::string ParentPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// The path of a name in a directory of this shortest path: the directory
// itself for ".", its parent for "..".
std::string ChildPath(const std::string& directory, std::string_view name) {
  if (name == ".") return directory;
  if (name == "..") return ParentPath(directory);
  return (directory == "/" ? std::string() : directory) + "/" + std::string(name);
}

bool TryNodeOf(const ServedFilesystem& served, fuse_ino_t inode, Node& node) {
  if (!TryNodeOfInode(served.Files, inode, node.Resolved)) return false;
  node.Path = CanonicalPath(node.Resolved);
  return true;
}

// The node a name in a directory names, under its shortest path.
bool TryChildOf(const ServedFilesystem& served, fuse_ino_t parent, const char* name, Node& node) {
  Node directory;
  if (name == nullptr || !TryNodeOf(served, parent, directory)) return false;
  // "." and ".." are looked up too, by inode (an exported tree).
  const std::string spelled = ChildPath(directory.Path, name);
  if (!TryResolveNode(served.Files, spelled.c_str(), node.Resolved)) return false;
  node.Path = CanonicalPath(node.Resolved);
  return true;
}

int AttributesOf(ServedFilesystem& served, const Node& node, struct stat& st) {
  if (const int result = Getattr(served.Files, node.Path.c_str(), &st); result != 0) return result;
  st.st_ino = InodeOf(node.Resolved, served.Files.Channels);
  return 0;
}

int EntryOf(ServedFilesystem& served, const Node& node, fuse_entry_param& entry) {
  entry = fuse_entry_param{};
  if (const int result = AttributesOf(served, node, entry.attr); result != 0) return result;
  entry.ino = entry.attr.st_ino;
  entry.attr_timeout = kCacheSeconds;
  entry.entry_timeout = kCacheSeconds;
  return 0;
}

// Whether a request on the node waits for a module: a module's files do;
// the watchdog file and the directories belong to no module.
bool WaitsForModule(const ResolvedPath& node) {
  return IsFileKind(node.Kind) && node.Kind != PathKind::WatchdogFile;
}

// Hands a request that waits for the node's module to the module's queue;
// one that waits for none runs here, and one whose module's queue is gone
// (the session is ending) is abandoned here.
void Enqueue(ServedFilesystem& served, const ResolvedPath& node, ModuleQueues::Task task) {
  if (!WaitsForModule(node)) {
    task(true);
    return;
  }
  if (served.Queues.Submit(node.Domain, node.Module, task)) return;
  task(false);
}

// What a request still queued when the session ends is answered.
constexpr int kSessionEnded = ECONNABORTED;

void Init(void* /*userData*/, fuse_conn_info* connection) {
  // As the session has always offered: the nodes may be looked up by inode.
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
    Node node;
    if (!TryChildOf(served, parent, name, node)) return -ENOENT;
    fuse_entry_param entry;
    if (const int result = EntryOf(served, node, entry); result != 0) return result;
    fuse_reply_entry(request, &entry);
    return 0;
  });
}

void GetAttributes(fuse_req_t request, fuse_ino_t inode, fuse_file_info* /*fi*/) {
  Dispatch(request, [&](ServedFilesystem& served) {
    Node node;
    if (!TryNodeOf(served, inode, node)) return -ENOENT;
    struct stat st {};
    if (const int result = AttributesOf(served, node, st); result != 0) return result;
    fuse_reply_attr(request, &st, kCacheSeconds);
    return 0;
  });
}

// The parts of a change of attributes in the order the tree has always
// taken them: mode, owner, size, times; the first refusal answers.
int ChangeAttributes(ServedFilesystem& served, const Node& node, const struct stat& wanted,
                     int valid) {
  if ((valid & FUSE_SET_ATTR_MODE) != 0) return -EPERM;
  if ((valid & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) != 0) return -EPERM;
  if ((valid & FUSE_SET_ATTR_SIZE) != 0) {
    if (const int result = Truncate(served.Files, node.Path.c_str()); result != 0) return result;
  }
  if ((valid & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME)) != 0) {
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if ((valid & FUSE_SET_ATTR_ATIME_NOW) != 0) {
      times[0].tv_nsec = UTIME_NOW;
    } else if ((valid & FUSE_SET_ATTR_ATIME) != 0) {
      times[0] = wanted.st_atim;
    }
    if ((valid & FUSE_SET_ATTR_MTIME_NOW) != 0) {
      times[1].tv_nsec = UTIME_NOW;
    } else if ((valid & FUSE_SET_ATTR_MTIME) != 0) {
      times[1] = wanted.st_mtim;
    }
    return Utimens(served.Files, node.Path.c_str(), times);
  }
  return 0;
}

void SetAttributes(fuse_req_t request, fuse_ino_t inode, struct stat* attributes, int valid,
                   fuse_file_info* /*fi*/) {
  Dispatch(request, [&](ServedFilesystem& served) {
    Node node;
    if (!TryNodeOf(served, inode, node)) return -ENOENT;
    if (attributes == nullptr) return -EINVAL;
    if (const int result = ChangeAttributes(served, node, *attributes, valid); result != 0) {
      return result;
    }
    struct stat st {};
    if (const int result = AttributesOf(served, node, st); result != 0) return result;
    fuse_reply_attr(request, &st, kCacheSeconds);
    return 0;
  });
}

// A listing as the path handler fills it: the names in order.
struct Listing {
  std::vector<std::string> Names;

  static int Add(void* buffer, const char* name, const struct stat* /*st*/, off_t /*offset*/,
                 fuse_fill_dir_flags /*flags*/) {
    static_cast<Listing*>(buffer)->Names.emplace_back(name);
    return 0;
  }
};

// The inode and type of one entry of a directory, for the listing.
struct stat EntryStat(ServedFilesystem& served, const Node& directory, const std::string& name) {
  struct stat st {};
  st.st_mode = S_IFDIR;
  ResolvedPath child;
  TryResolveNode(served.Files, ChildPath(directory.Path, name).c_str(), child);
  if (IsFileKind(child.Kind)) st.st_mode = S_IFREG;
  if (child.Kind == PathKind::ChannelLink) st.st_mode = S_IFLNK;
  st.st_ino = InodeOf(child, served.Files.Channels);
  return st;
}

// The whole listing is made anew for each call and answered from the offset
// on (an entry's offset is its position plus one), as much as fits.
void ReadDirectory(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset,
                   fuse_file_info* /*fi*/) {
  Dispatch(request, [&](ServedFilesystem& served) {
    Node node;
    if (!TryNodeOf(served, inode, node)) return -ENOENT;
    Listing listing;
    if (const int result = Readdir(served.Files, node.Path.c_str(), &listing, Listing::Add);
        result != 0) {
      return result;
    }
    std::vector<char> buffer(size);
    size_t used = 0;
    for (size_t i = offset < 0 ? 0 : static_cast<size_t>(offset); i < listing.Names.size(); ++i) {
      const struct stat st = EntryStat(served, node, listing.Names[i]);
      const size_t needed =
          fuse_add_direntry(request, buffer.data() + used, size - used, listing.Names[i].c_str(),
                            &st, static_cast<off_t>(i + 1));
      if (needed > size - used) break;
      used += needed;
    }
    fuse_reply_buf(request, buffer.data(), used);
    return 0;
  });
}

void ReadLink(fuse_req_t request, fuse_ino_t inode) {
  Dispatch(request, [&](ServedFilesystem& served) {
    Node node;
    if (!TryNodeOf(served, inode, node)) return -ENOENT;
    std::array<char, PATH_MAX + 1> target{};
    if (const int result = Readlink(served.Files, node.Path.c_str(), target.data(), target.size());
        result != 0) {
      return result;
    }
    fuse_reply_readlink(request, target.data());
    return 0;
  });
}

void OpenFileNode(fuse_req_t request, fuse_ino_t inode, fuse_file_info* fi) {
  Dispatch(request, [&](ServedFilesystem& served) {
    Node node;
    if (!TryNodeOf(served, inode, node)) return -ENOENT;
    if (const int result = Open(served.Files, node.Path.c_str(), fi); result != 0) return result;
    // An open whose caller was interrupted meanwhile is not kept.
    if (fuse_reply_open(request, fi) == -ENOENT) Release(served.Files, fi);
    return 0;
  });
}

void CreateFileNode(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t /*mode*/,
                    fuse_file_info* fi) {
  Dispatch(request, [&](ServedFilesystem& served) {
    Node node;
    if (!TryChildOf(served, parent, name, node)) return -ENOENT;
    if (const int result = Create(served.Files, node.Path.c_str(), fi); result != 0) {
      return result;
    }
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
    Node node;
    if (!TryChildOf(served, parent, name, node)) return -ENOENT;
    fuse_file_info fi{};
    fi.flags = O_CREAT | O_EXCL | O_WRONLY;
    if (const int result = Create(served.Files, node.Path.c_str(), &fi); result != 0) {
      return result;
    }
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

// Within Dispatch: hands a request on a module's file to that module's
// queue. `answer(served, node, fi)` runs there on copies of the node and of
// libfuse's record of the open file (null when there was none), as
// libfuse's lives only for this call; it answers the request and returns 0,
// or returns a negated errno value.
template <typename Answer>
int HandToModule(fuse_req_t request, ServedFilesystem& served, fuse_ino_t inode,
                 const fuse_file_info* fi, Answer answer) {
  Node node;
  if (!TryNodeOf(served, inode, node)) return -ENOENT;
  fuse_file_info open = fi != nullptr ? *fi : fuse_file_info{};
  const bool hasOpen = fi != nullptr;
  Enqueue(served, node.Resolved,
          [request, &served, node, open, hasOpen, answer = std::move(answer)](bool serve) mutable {
            Dispatch(request, [&](ServedFilesystem&) {
              if (!serve) return -kSessionEnded;
              return answer(served, node, hasOpen ? &open : nullptr);
            });
          });
  return 0;
}

void ReadFileNode(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset,
                  fuse_file_info* fi) {
  Dispatch(request, [&](ServedFilesystem& served) {
    return HandToModule(
        request, served, inode, fi,
        [request, size, offset](ServedFilesystem& served, const Node& node, fuse_file_info* open) {
          std::array<char, kLargestContent> content{};
          const int result = Read(served.Files, node.Path.c_str(), content.data(),
                                  std::min(size, content.size()), offset, open);
          if (result < 0) return result;
          fuse_reply_buf(request, content.data(), static_cast<size_t>(result));
          return 0;
        });
  });
}

void WriteFileNode(fuse_req_t request, fuse_ino_t inode, const char* bytes, size_t size,
                   off_t offset, fuse_file_info* fi) {
  Dispatch(request, [&](ServedFilesystem& served) {
    // The bytes live in libfuse's buffer only for this call.
    return HandToModule(request, served, inode, fi,
                        [request, data = std::string(bytes, size), offset](
                            ServedFilesystem& served, const Node& node, fuse_file_info* open) {
                          const int result = Write(served.Files, node.Path.c_str(), data.data(),
                                                   data.size(), offset, open);
                          if (result < 0) return result;
                          fuse_reply_write(request, static_cast<size_t>(result));
                          return 0;
                        });
  });
}

void PollFileNode(fuse_req_t request, fuse_ino_t inode, fuse_file_info* fi,
                  fuse_pollhandle* handle) {
  // Owned from here on, whatever happens below; the task takes it over.
  auto waiter = std::make_shared<PollHandle>(handle);
  Dispatch(request, [&](ServedFilesystem& served) {
    return HandToModule(
        request, served, inode, fi,
        [request, waiter](ServedFilesystem& served, const Node& node, fuse_file_info* open) {
          unsigned revents = 0;
          const int result =
              Poll(served.Files, node.Path.c_str(), open, std::move(*waiter), revents);
          if (result < 0) return result;
          fuse_reply_poll(request, revents);
          return 0;
        });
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
