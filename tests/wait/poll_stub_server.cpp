// A stand-in for the daemon in rackfs-wait's tests: a tiny FUSE file system
// of the rackfs type (subtype "rackfs") whose few files change, fail and
// wake their pollers on command, so the tool's waiting is tested on its
// own. Usage: rackfs-poll-stub MOUNTPOINT (foreground; SIGTERM ends it).
//
// Each open file remembers the generation of its file that it last read at
// offset 0; poll answers POLLPRI|POLLERR while the file's generation is
// another. Lines written to /control, one command each:
//   set FILE CONTENT   new content (hex pairs for a .bin file), reads work again,
//                      wakes pollers
//   wake FILE          wakes pollers, content unchanged
//   fail FILE          reads fail with EIO from now on, wakes pollers
// Reading /control lists "FILE waits=N" per file: the polls that asked to be
// woken so far, so a test knows when the tool is waiting.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuse/fuse_api.h"

namespace {

struct StubFile {
  std::string Content;
  bool Binary = false;
  bool Failing = false;
  unsigned Generation = 0;
  unsigned Waits = 0;
};

struct OpenFile {
  std::string Path;
  unsigned SeenGeneration = 0;
  fuse_pollhandle* Handle = nullptr;
};

std::mutex mutex;
std::map<std::string, StubFile> files = {
    {"/digital-input/0/state.txt", {"0000000000000000\n", false}},
    {"/digital-input/0/channel/5/state.bin", {std::string(1, '\0'), true}},
    {"/digital-output/1/channel/2/state.txt", {"0\n", false}},
    {"/analog-input/0/channel/0/volts.txt", {"1.0000\n", false}},
};
std::map<uint64_t, OpenFile> openFiles;
uint64_t nextHandle = 1;

bool IsDirectory(const std::string& path) {
  if (path == "/") return true;
  for (const auto& [name, file] : files) {
    if (name.size() > path.size() && name.starts_with(path) && name[path.size()] == '/') {
      return true;
    }
  }
  return false;
}

void WakeLocked(const std::string& path) {
  for (auto& [id, open] : openFiles) {
    if (open.Path != path || open.Handle == nullptr) continue;
    fuse_notify_poll(open.Handle);
    fuse_pollhandle_destroy(open.Handle);
    open.Handle = nullptr;
  }
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

int RunCommand(const std::string& line) {
  std::istringstream in(line);
  std::string command, path, content;
  in >> command >> path >> content;
  if (!path.starts_with("/")) path.insert(0, "/");
  const auto found = files.find(path);
  if (found == files.end()) return -EINVAL;
  StubFile& file = found->second;
  if (command == "set") {
    file.Content = file.Binary ? FromHex(content) : content + "\n";
    file.Failing = false;
  } else if (command == "fail") {
    file.Failing = true;
  } else if (command != "wake") {
    return -EINVAL;
  }
  ++file.Generation;
  WakeLocked(path);
  return 0;
}

std::string ControlText() {
  std::string text;
  for (const auto& [name, file] : files) {
    text += name + " waits=" + std::to_string(file.Waits) + "\n";
  }
  return text;
}

int Getattr(const char* path, struct stat* st, fuse_file_info*) {
  std::lock_guard lock(mutex);
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/control") == 0 || files.count(path) != 0) {
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = 4096;
    return 0;
  }
  if (!IsDirectory(path)) return -ENOENT;
  st->st_mode = S_IFDIR | 0755;
  st->st_nlink = 2;
  return 0;
}

int Readdir(const char* path, void* buffer, fuse_fill_dir_t filler, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  std::lock_guard lock(mutex);
  if (!IsDirectory(path)) return -ENOTDIR;
  const std::string prefix = std::strcmp(path, "/") == 0 ? "/" : std::string(path) + "/";
  std::set<std::string> names = {".", ".."};
  if (prefix == "/") names.insert("control");
  for (const auto& [name, file] : files) {
    if (!name.starts_with(prefix)) continue;
    const std::string rest = name.substr(prefix.size());
    names.insert(rest.substr(0, rest.find('/')));
  }
  for (const std::string& name : names) filler(buffer, name.c_str(), nullptr, 0, {});
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  std::lock_guard lock(mutex);
  fi->direct_io = 1;
  if (std::strcmp(path, "/control") == 0) {
    fi->fh = 0;
    return 0;
  }
  const auto found = files.find(path);
  if (found == files.end()) return -ENOENT;
  fi->fh = nextHandle++;
  openFiles[fi->fh] = OpenFile{path, found->second.Generation, nullptr};
  return 0;
}

int Release(const char*, fuse_file_info* fi) {
  std::lock_guard lock(mutex);
  const auto found = openFiles.find(fi->fh);
  if (found == openFiles.end()) return 0;
  if (found->second.Handle != nullptr) fuse_pollhandle_destroy(found->second.Handle);
  openFiles.erase(found);
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  std::lock_guard lock(mutex);
  std::string content;
  if (fi->fh == 0) {
    content = ControlText();
  } else {
    OpenFile& open = openFiles.at(fi->fh);
    const StubFile& file = files.at(open.Path);
    if (offset == 0) open.SeenGeneration = file.Generation;
    if (file.Failing) return -EIO;
    content = file.Content;
  }
  if (offset < 0 || static_cast<size_t>(offset) >= content.size()) return 0;
  const size_t count = std::min(size, content.size() - static_cast<size_t>(offset));
  std::memcpy(buffer, content.data() + offset, count);
  return static_cast<int>(count);
}

int Write(const char*, const char* buffer, size_t size, off_t, fuse_file_info* fi) {
  if (fi->fh != 0) return -EACCES;
  std::lock_guard lock(mutex);
  std::istringstream in(std::string(buffer, size));
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (const int result = RunCommand(line); result != 0) return result;
  }
  return static_cast<int>(size);
}

int Truncate(const char*, off_t, fuse_file_info*) {
  return 0;
}

int Poll(const char*, fuse_file_info* fi, fuse_pollhandle* ph, unsigned* reventsp) {
  std::lock_guard lock(mutex);
  const auto found = openFiles.find(fi->fh);
  if (found == openFiles.end()) {
    if (ph != nullptr) fuse_pollhandle_destroy(ph);
    *reventsp = POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM;
    return 0;
  }
  OpenFile& open = found->second;
  StubFile& file = files.at(open.Path);
  *reventsp = POLLIN | POLLRDNORM;
  if (open.SeenGeneration != file.Generation) *reventsp |= POLLPRI | POLLERR;
  if (ph != nullptr) {
    if (open.Handle != nullptr) fuse_pollhandle_destroy(open.Handle);
    open.Handle = ph;
    ++file.Waits;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  fuse_operations operations{};
  operations.getattr = Getattr;
  operations.readdir = Readdir;
  operations.open = Open;
  operations.release = Release;
  operations.read = Read;
  operations.write = Write;
  operations.truncate = Truncate;
  operations.poll = Poll;
  std::vector<std::string> args = {"rackfs-poll-stub", "-f", "-o",
                                   "fsname=rackfs-poll-stub,subtype=rackfs", argv[1]};
  std::vector<char*> fuseArgv;
  for (std::string& arg : args) fuseArgv.push_back(arg.data());
  return fuse_main(static_cast<int>(fuseArgv.size()), fuseArgv.data(), &operations, nullptr);
}
