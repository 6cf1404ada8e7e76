/*
 * Collects a directory's names through a callback, then resolves each name from the offset on to
 * its node and packs it, with inode and type, into the reply until the next one does not fit.
 * Nothing is kept between calls, so offsets hold only while the order of names stays the same.
 */
#include "fs/directory_listing.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "fs/attribute_handlers.h"
#include "fs/file_node.h"
#include "fs/node_inodes.h"

namespace rackfs {

namespace {

// A listing as the listing handler fills it: the names in order.
struct Listing {
  std::vector<std::string> Names;

  static int Add(void* buffer, const char* name, const struct stat* /*st*/, off_t /*offset*/,
                 fuse_fill_dir_flags /*flags*/) {
    static_cast<Listing*>(buffer)->Names.emplace_back(name);
    return 0;
  }
};

// The inode and type of one entry of a directory.
struct stat EntryStat(const RackFilesystem& fs, const TreeNode& directory,
                      const std::string& name) {
  struct stat st {};
  // A child that is neither a file nor a link keeps this type.
  st.st_mode = S_IFDIR;
  TreeNode child;
  TryChildNode(fs, directory, name, child);
  if (IsFileKind(child.Kind)) st.st_mode = S_IFREG;
  if (child.Kind == PathKind::ChannelLink) st.st_mode = S_IFLNK;
  st.st_ino = InodeOf(child, fs.Channels);
  return st;
}

}  // namespace

int ReplyListing(fuse_req_t request, RackFilesystem& fs, const TreeNode& directory, size_t size,
                 off_t offset) {
  Listing listing;
  if (const int result = Readdir(fs, directory, &listing, Listing::Add); result != 0) {
    return result;
  }
  std::vector<char> buffer(size);
  size_t used = 0;
  for (size_t i = offset < 0 ? 0 : static_cast<size_t>(offset); i < listing.Names.size(); ++i) {
    const struct stat st = EntryStat(fs, directory, listing.Names[i]);
    // An entry that does not fit is not written, but its size is still returned. Index 4 carries
    // offset 5, where the next call resumes.
    const size_t needed =
        fuse_add_direntry(request, buffer.data() + used, size - used, listing.Names[i].c_str(), &st,
                          static_cast<off_t>(i + 1));
    if (needed > size - used) break;
    used += needed;
  }
  // With the offset past the last name, used stays 0 and the empty reply ends the directory.
  fuse_reply_buf(request, buffer.data(), used);
  return 0;
}

}  // namespace rackfs
