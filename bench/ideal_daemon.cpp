// The least a daemon can do to serve one digital output's state: a minimal
// low-level FUSE server with the one file digital-output/0/state.txt, whose
// every read at offset 0 is one I2C_RDWR register read (the port register,
// two bytes) over the bus it is given. The yardstick of
// ideal_compare_bench: it keeps no state, takes no lock and makes no thread
// of its own beyond libfuse's loop, and answers with the entry and
// attribute timeouts rackfs gives.
//
// By default the transfer is byte for byte rackfs's: the module's set-up
// (every line an output) goes first in the same request, as the module
// needs it with every operation. With --bare it is the register read alone,
// less than a correct daemon of this module may send.
//   rackfs-ideal-daemon [--bare] MOUNTPOINT BUS
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuse/fuse_api.h"

namespace {

constexpr fuse_ino_t kRoot = FUSE_ROOT_ID;
constexpr fuse_ino_t kKind = 2;    // /digital-output
constexpr fuse_ino_t kModule = 3;  // /digital-output/0
constexpr fuse_ino_t kState = 4;   // /digital-output/0/state.txt
constexpr size_t kStateLength = 17;
constexpr double kTimeout = 1.0;
constexpr uint16_t kAddress = 0x20;
constexpr uint8_t kPortRegister = 0x12;

int busFd = -1;
bool bare = false;

bool Attributes(fuse_ino_t inode, struct stat& st) {
  st = {};
  st.st_ino = inode;
  if (inode == kState) {
    st.st_mode = S_IFREG | 0444;
    st.st_nlink = 1;
    st.st_size = kStateLength;
    return true;
  }
  if (inode < kRoot || inode > kModule) return false;
  st.st_mode = S_IFDIR | 0555;
  st.st_nlink = 2;
  return true;
}

void Lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
  fuse_ino_t child = 0;
  if (parent == kRoot && std::strcmp(name, "digital-output") == 0) child = kKind;
  if (parent == kKind && std::strcmp(name, "0") == 0) child = kModule;
  if (parent == kModule && std::strcmp(name, "state.txt") == 0) child = kState;
  fuse_entry_param entry{};
  if (child == 0 || !Attributes(child, entry.attr)) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  entry.ino = child;
  entry.attr_timeout = kTimeout;
  entry.entry_timeout = kTimeout;
  fuse_reply_entry(request, &entry);
}

void GetAttributes(fuse_req_t request, fuse_ino_t inode, fuse_file_info* /*fi*/) {
  struct stat st {};
  if (!Attributes(inode, st)) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  fuse_reply_attr(request, &st, kTimeout);
}

void Open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* fi) {
  if (inode != kState) {
    fuse_reply_err(request, EISDIR);
    return;
  }
  if ((fi->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(request, EACCES);
    return;
  }
  fi->direct_io = 1;  // every read reaches the bus, as rackfs's do
  fuse_reply_open(request, fi);
}

void Read(fuse_req_t request, fuse_ino_t /*inode*/, size_t size, off_t offset,
          fuse_file_info* /*fi*/) {
  if (offset < 0 || static_cast<size_t>(offset) >= kStateLength) {
    fuse_reply_buf(request, nullptr, 0);  // at the end: nothing to read
    return;
  }
  uint8_t setUp[3] = {0x00, 0x00, 0x00};  // the direction registers: all outputs
  uint8_t reg = kPortRegister;
  uint8_t bytes[2] = {};
  i2c_msg messages[3] = {
      {kAddress, 0, 3, setUp}, {kAddress, 0, 1, &reg}, {kAddress, I2C_M_RD, 2, bytes}};
  i2c_rdwr_ioctl_data transfer{bare ? messages + 1 : messages, bare ? 2u : 3u};
  if (::ioctl(busFd, I2C_RDWR, &transfer) < 0) {
    fuse_reply_err(request, EIO);
    return;
  }
  const unsigned state = bytes[0] | bytes[1] << 8;
  char text[kStateLength];
  for (int bit = 0; bit < 16; ++bit) text[bit] = (state >> (15 - bit)) & 1 ? '1' : '0';
  text[16] = '\n';
  const auto start = static_cast<size_t>(offset);
  fuse_reply_buf(request, text + start, std::min(size, kStateLength - start));
}

void Release(fuse_req_t request, fuse_ino_t /*inode*/, fuse_file_info* /*fi*/) {
  fuse_reply_err(request, 0);
}

}  // namespace

int main(int argc, char** argv) {
  bare = argc == 4 && std::strcmp(argv[1], "--bare") == 0;
  if (argc != (bare ? 4 : 3)) {
    std::fprintf(stderr, "usage: rackfs-ideal-daemon [--bare] MOUNTPOINT BUS\n");
    return 2;
  }
  const char* mountPoint = argv[bare ? 2 : 1];
  const char* bus = argv[bare ? 3 : 2];
  busFd = ::open(bus, O_RDWR | O_CLOEXEC);
  if (busFd < 0) {
    std::perror(bus);
    return 1;
  }
  fuse_lowlevel_ops operations{};
  operations.lookup = Lookup;
  operations.getattr = GetAttributes;
  operations.open = Open;
  operations.read = Read;
  operations.release = Release;
  char program[] = "rackfs-ideal-daemon";
  char option[] = "-o";
  char allowOther[] = "allow_other";
  char* fuseArgv[] = {program, option, allowOther, nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, fuseArgv);
  fuse_session* session = fuse_session_new(&args, &operations, sizeof operations, nullptr);
  if (session == nullptr) return 1;
  int status = 1;
  if (fuse_session_mount(session, mountPoint) == 0) {
    // "Created filesystem at X.", as rackfs says it, so the same start-up
    // wait serves both.
    std::printf("Created filesystem at %s.\n", mountPoint);
    std::fflush(stdout);
    if (fuse_set_signal_handlers(session) == 0) {
      fuse_loop_config* config = fuse_loop_cfg_create();
      status = fuse_session_loop_mt(session, config) == 0 ? 0 : 1;
      fuse_loop_cfg_destroy(config);
      fuse_remove_signal_handlers(session);
    }
    fuse_session_unmount(session);
  }
  fuse_session_destroy(session);
  ::close(busFd);
  return status;
}
