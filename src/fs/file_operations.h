#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "fs/path_resolution.h"
#include "fs/rack_filesystem.h"
#include "fuse/fuse_api.h"

namespace rackfs {

// The file-level handlers, on a node of the tree. Each refuses a node that
// is no file first (-EISDIR for a directory, -EPERM for a name's link).
// Writes stand alone; reads keep their sample with the open file (see Read).

// Input files open read-only only; access mode 3 is refused everywhere. A
// successful open asks for direct I/O, so that every read reaches the handler
// instead of being served from the page cache, and attaches a record of the
// open file to fi->fh (freed by Release).
int Open(RackFilesystem& fs, const TreeNode& node, fuse_file_info* fi);

// Nothing can be created; an existing output file "creates" like an open.
int Create(RackFilesystem& fs, const TreeNode& node, fuse_file_info* fi);

// Frees the open file's record. Always 0.
int Release(RackFilesystem& fs, fuse_file_info* fi);

// Accepted and ignored for output files, so that a truncating open succeeds.
int Truncate(RackFilesystem& fs, const TreeNode& node);

// Records the modification time; UTIME_NOW records the current time and
// UTIME_OMIT records nothing.
int Utimens(RackFilesystem& fs, const TreeNode& node, const timespec times[2]);

// One sample per read sequence of an open file: a read at offset 0 renders the
// whole content anew and keeps it with the open file; a read at a later offset
// copies from the kept content (rendering it only if there is none yet), so
// a read at or past its end answers 0 bytes without touching the bus. Without
// an open file's record every call renders anew. A module that cannot be
// read (a digital module, or an analog input's conversion) answers -EIO with
// one line on standard error.
int Read(RackFilesystem& fs, const TreeNode& node, char* buffer, size_t size, off_t offset,
         fuse_file_info* fi);

// Parses the whole value (it must start at offset 0) and drives the output
// module; the file's time is recorded only after the module took the value.
// A file opened for appending (O_APPEND in fi's flags, which the kernel
// passes with every write) takes each write as a whole value wherever the
// kernel places it, exactly as a write at offset 0.
int Write(RackFilesystem& fs, const TreeNode& node, const char* buffer, size_t size, off_t offset,
          const fuse_file_info* fi = nullptr);

// Copies content[offset, length) cut to size into destination; 0 at or past the
// end and for offsets beyond the 31-bit range (negative ones included).
int32_t CopyToFuseBuffer(const char* content, int32_t length, char* destination, size_t size,
                         off_t offset);

}  // namespace rackfs
