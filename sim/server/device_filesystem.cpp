/*
 * Answers libfuse's low-level requests for one flat directory with three bus files and a control
 * file. Operations() supplies C callbacks that recover the object from the session's user data and
 * run the matching method inside Guarded. Open registers an OpenFile and leaves its handle in
 * fi->fh; reads, writes and ioctls find it again by that handle until Release removes it. Bus
 * requests go on to the I2cDevice of that bus, while control writes are run as commands and
 * control reads return text captured at open.
 */
#include "sim/server/device_filesystem.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/console.h"
#include "sim/server/control_commands.h"
#include "sim/server/text_scan.h"

namespace rackfs::sim {

namespace {

// In seconds: how long the kernel may reuse a name or its attributes before asking again. Both
// stay the same for the life of the mount, so a cached answer still matches.
constexpr double kTimeout = 1.0;

struct Entry {
  const char* name;
  fuse_ino_t inode;
};

// These numbers repeat the Inode enumeration, which is private to the class and out of reach here:
// kRoot is 1, so the buses are 2 to 4 and kControl is 5. Change the two together.
constexpr std::array<Entry, 4> kFiles{{{"i2c-1", 2}, {"i2c-2", 3}, {"i2c-3", 4}, {"control", 5}}};

timespec Now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// Nothing may leave a handler into libfuse's C code: a failure that escapes
// the handler's own error paths ends the request with EIO.
template <typename Handler>
void Guarded(fuse_req_t req, Handler&& handler) {
  // A request can be answered only once, so a handler must finish whatever may throw before it
  // replies; otherwise the EIO below would be a second answer.
  try {
    handler();
  } catch (const std::exception& error) {
    Console::Err(std::string("request failed: ") + error.what());
    fuse_reply_err(req, EIO);
  } catch (...) {
    Console::Err("request failed");
    fuse_reply_err(req, EIO);
  }
}

// strerrorname_np returns null for a number without a name. The fail command can inject such
// numbers, so they are printed as, for example, "errno 4000".
std::string ErrorName(int error) {
  const char* name = strerrorname_np(error);
  return name != nullptr ? name : "errno " + std::to_string(error);
}

// Pads to four digits, so 0x703 prints as 0x0703. The longest result is 0x with eight digits, 11
// bytes with the terminator.
std::string Hex(unsigned int value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

}  // namespace

// The rack is held by reference and must outlive this object. Buses count from 1 and array slots
// from 0, hence the bus - 1 here and in the handlers.
DeviceFilesystem::DeviceFilesystem(Rack& rack, Options options)
    : rack_(rack), options_(options), started_(Now()), uid_(::getuid()), gid_(::getgid()) {
  for (int bus = 1; bus <= 3; ++bus) {
    devices_[bus - 1] = std::make_unique<I2cDevice>(rack_.Bus(bus));
  }
}

// The cast is unchecked, so the session must have been created with a pointer to a
// DeviceFilesystem as its user data.
DeviceFilesystem& DeviceFilesystem::Of(fuse_req_t req) {
  return *static_cast<DeviceFilesystem*>(fuse_req_userdata(req));
}

// Relies on the bus inodes being consecutive: inode 3 gives 3 - 2 + 1 = bus 2. The result 0 means
// the inode is not a bus.
int DeviceFilesystem::BusOf(fuse_ino_t inode) {
  return inode >= kBus1 && inode <= kBus3 ? static_cast<int>(inode - kBus1 + 1) : 0;
}

// Fields not set below, the size among them, stay 0. An unknown inode returns false with the
// struct partly filled, so Getattr has to test the result; Lookup and Readdir pass inodes from the
// fixed table and need not.
bool DeviceFilesystem::Attributes(fuse_ino_t inode, struct stat& attributes) const {
  attributes = {};
  attributes.st_ino = inode;
  attributes.st_uid = uid_;
  attributes.st_gid = gid_;
  attributes.st_atim = attributes.st_mtim = attributes.st_ctim = started_;
  attributes.st_blksize = 4096;
  if (inode == kRoot) {
    attributes.st_mode = S_IFDIR | 0755;
    attributes.st_nlink = 2;
  } else if (BusOf(inode) != 0) {
    attributes.st_mode = S_IFREG | 0666;
    attributes.st_nlink = 1;
  } else if (inode == kControl) {
    // The mount uses default_permissions, so the kernel enforces these modes: anyone may write to
    // a bus, but only the owner may change the rack.
    attributes.st_mode = S_IFREG | 0644;
    attributes.st_nlink = 1;
  } else {
    return false;
  }
  return true;
}

void DeviceFilesystem::Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  if (parent != kRoot) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  for (const Entry& file : kFiles) {
    if (std::strcmp(file.name, name) != 0) continue;
    fuse_entry_param entry{};
    entry.ino = file.inode;
    entry.attr_timeout = kTimeout;
    entry.entry_timeout = kTimeout;
    Attributes(file.inode, entry.attr);
    fuse_reply_entry(req, &entry);
    return;
  }
  fuse_reply_err(req, ENOENT);
}

void DeviceFilesystem::Getattr(fuse_req_t req, fuse_ino_t inode) {
  struct stat attributes {};
  if (!Attributes(inode, attributes)) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  fuse_reply_attr(req, &attributes, kTimeout);
}

void DeviceFilesystem::Readdir(fuse_req_t req, fuse_ino_t inode, size_t size, off_t offset) {
  if (inode != kRoot) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  std::vector<Entry> entries{{".", kRoot}, {"..", kRoot}};
  entries.insert(entries.end(), kFiles.begin(), kFiles.end());
  std::vector<char> buffer(size);
  size_t used = 0;
  // The offset is the index of the next entry to send, because each entry is stored with i + 1 as
  // its resume point. If three entries fit, the next call comes with offset 3 and starts at i2c-2.
  // Past the end the reply is empty, which ends the listing.
  for (size_t i = static_cast<size_t>(offset); i < entries.size(); ++i) {
    struct stat attributes {};
    Attributes(entries[i].inode, attributes);
    const size_t needed = fuse_add_direntry(req, buffer.data() + used, size - used, entries[i].name,
                                            &attributes, static_cast<off_t>(i + 1));
    // fuse_add_direntry returns the space an entry needs even when it does not fit, so used still
    // marks the end of the last complete entry.
    if (needed > size - used) break;
    used += needed;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void DeviceFilesystem::Open(fuse_req_t req, fuse_ino_t inode, fuse_file_info* fi) {
  if (inode == kRoot) {
    fuse_reply_err(req, EISDIR);
    return;
  }
  auto file = std::make_shared<OpenFile>();
  file->Bus = BusOf(inode);
  if (inode == kControl) {
    // Captured once, so a reader that fetches the text in pieces sees one consistent state even if
    // the rack changes in between. Seeing later changes takes a new open.
    file->Snapshot = DescribeRack(rack_);
  } else {
    // A bus has no position: every read and write is a transfer of its own.
    fi->nonseekable = 1;
  }
  // The files report size 0 and their content is not cacheable, so reads and writes must bypass
  // the page cache and reach the handlers.
  fi->direct_io = 1;
  fi->fh = openFiles_.Add(std::move(file));
  fuse_reply_open(req, fi);
}

void DeviceFilesystem::Read(fuse_req_t req, fuse_ino_t inode, size_t size, off_t offset,
                            fuse_file_info* fi) {
  const auto file = openFiles_.Find(fi->fh);
  if (file == nullptr) {
    fuse_reply_err(req, EBADF);
    return;
  }
  if (inode == kControl) {
    const std::string& text = file->Snapshot;
    // Clamping keeps the subtraction below from wrapping. With 100 bytes of text, offset 80 and
    // size 50 return 20 bytes, and offset 100 or more returns none, which is end of file.
    const size_t start = std::min(static_cast<size_t>(offset), text.size());
    fuse_reply_buf(req, text.data() + start, std::min(size, text.size() - start));
    return;
  }
  // A longer request is cut to one message and yields a short read instead of several transfers.
  std::vector<uint8_t> bytes(std::min<size_t>(size, I2cDevice::kMaxMessageLength));
  const int result = devices_[file->Bus - 1]->Read(file->Client, bytes);
  if (result < 0) {
    fuse_reply_err(req, -result);
    return;
  }
  fuse_reply_buf(req, reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(result));
}

void DeviceFilesystem::Write(fuse_req_t req, fuse_ino_t inode, const char* buffer, size_t size,
                             fuse_file_info* fi) {
  const auto file = openFiles_.Find(fi->fh);
  if (file == nullptr) {
    fuse_reply_err(req, EBADF);
    return;
  }
  if (inode == kControl) {
    const int error = ApplyControl(std::string_view(buffer, size));
    if (error != 0) {
      fuse_reply_err(req, error);
    } else {
      fuse_reply_write(req, size);
    }
    return;
  }
  const std::span bytes(reinterpret_cast<const uint8_t*>(buffer), size);
  const int result = devices_[file->Bus - 1]->Write(file->Client, bytes);
  if (result < 0) {
    fuse_reply_err(req, -result);
    return;
  }
  // The count can be below size when the device cut the message, and the caller then sees a short
  // write.
  fuse_reply_write(req, static_cast<size_t>(result));
}

int DeviceFilesystem::ApplyControl(std::string_view text) {
  // Each write carries whole lines; all of them are checked before the
  // first takes effect, so a rejected write changes nothing.
  try {
    const auto lines = ParseControlText(text);
    // This loop runs to its end before the next one starts, so the checks see the rack as it was
    // before the batch.
    for (const ControlLine& line : lines) CheckControlCommand(rack_, line.Command);
    for (const ControlLine& line : lines) {
      ApplyControlCommand(rack_, line.Command);
      Console::Out("control: " + line.Text);
    }
    return 0;
  } catch (const InputError& error) {
    // Only InputError becomes EINVAL; other exceptions travel on to Guarded and end as EIO.
    Console::Err(std::string("control: rejected: ") + error.what());
    return EINVAL;
  }
}

void DeviceFilesystem::Ioctl(fuse_req_t req, fuse_ino_t inode, unsigned int request, void* argument,
                             fuse_file_info* fi, unsigned flags) {
  const int bus = BusOf(inode);
  const auto file = openFiles_.Find(fi->fh);
  // The records of a 32-bit caller have another layout; i2c-dev would
  // translate them, this server does not.
  if (bus == 0 || file == nullptr || (flags & (FUSE_IOCTL_COMPAT | FUSE_IOCTL_DIR)) != 0) {
    fuse_reply_err(req, ENOTTY);
    return;
  }
  const pid_t caller = fuse_req_ctx(req)->pid;
  // The kernel reports pid 0 for a caller that has no number in this server's pid namespace.
  // Requests that pass a plain value, such as I2C_SLAVE, still work for it.
  if (caller == 0 && I2cDevice::UsesCallerMemory(request)) {
    Console::Err("i2c-" + std::to_string(bus) + ": ioctl " + Hex(request) +
                 " from a process outside this server's pid namespace: its memory cannot be "
                 "reached; run rackfs-sim in the caller's pid namespace or an ancestor of it");
    fuse_reply_err(req, EIO);
    return;
  }
  const int result = devices_[bus - 1]->Ioctl(
      file->Client, request, reinterpret_cast<uintptr_t>(argument), CallerMemory(caller));
  if (options_.Verbose) {
    Console::Out("i2c-" + std::to_string(bus) + ": ioctl " + Hex(request) + " from " +
                 std::to_string(caller) + " -> " +
                 (result < 0 ? ErrorName(-result) : std::to_string(result)));
  }
  if (result < 0) {
    fuse_reply_err(req, -result);
  } else {
    // No output data is attached, because the device has already written its records into the
    // caller's memory.
    fuse_reply_ioctl(req, result, nullptr, 0);
  }
}

// Runs once per open, after the last descriptor sharing it is closed. An error of 0 is how libfuse
// is told of success.
void DeviceFilesystem::Release(fuse_req_t req, fuse_file_info* fi) {
  openFiles_.Remove(fi->fh);
  fuse_reply_err(req, 0);
}

const fuse_lowlevel_ops& DeviceFilesystem::Operations() {
  // Built on the first call and shared afterwards. The callbacks capture nothing, as conversion to
  // C function pointers demands, which is why they get the object through Of(req).
  static const fuse_lowlevel_ops operations = [] {
    fuse_lowlevel_ops ops{};
    ops.lookup = [](fuse_req_t req, fuse_ino_t parent, const char* name) {
      Guarded(req, [&] { Of(req).Lookup(req, parent, name); });
    };
    ops.getattr = [](fuse_req_t req, fuse_ino_t inode, fuse_file_info*) {
      Guarded(req, [&] { Of(req).Getattr(req, inode); });
    };
    // Truncating opens (a shell's >) and touch set attributes; the files
    // have no content or times to change, so they answer with what they are.
    ops.setattr = [](fuse_req_t req, fuse_ino_t inode, struct stat*, int, fuse_file_info*) {
      Guarded(req, [&] { Of(req).Getattr(req, inode); });
    };
    ops.readdir = [](fuse_req_t req, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info*) {
      Guarded(req, [&] { Of(req).Readdir(req, inode, size, offset); });
    };
    ops.open = [](fuse_req_t req, fuse_ino_t inode, fuse_file_info* fi) {
      Guarded(req, [&] { Of(req).Open(req, inode, fi); });
    };
    ops.read = [](fuse_req_t req, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info* fi) {
      Guarded(req, [&] { Of(req).Read(req, inode, size, offset, fi); });
    };
    ops.write = [](fuse_req_t req, fuse_ino_t inode, const char* buffer, size_t size, off_t,
                   fuse_file_info* fi) {
      Guarded(req, [&] { Of(req).Write(req, inode, buffer, size, fi); });
    };
    ops.ioctl = [](fuse_req_t req, fuse_ino_t inode, unsigned int request, void* argument,
                   fuse_file_info* fi, unsigned flags, const void*, size_t, size_t) {
      Guarded(req, [&] { Of(req).Ioctl(req, inode, request, argument, fi, flags); });
    };
    ops.release = [](fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
      Guarded(req, [&] { Of(req).Release(req, fi); });
    };
    return ops;
  }();
  return operations;
}

}  // namespace rackfs::sim
