// What a user can throw at the tree, one table: every row is one call as a
// program makes it, with the errno it must give. No row may change anything
// on the wire or make the daemon print a line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "emulation.h"
#include "mounted_rack.h"

namespace rackfs::e2e {
namespace {

// Paths relative to the mount, which each row puts in front. The first four can be written and
// kInputModule cannot, so the rows can tell EINVAL for a bad value from EACCES for a file that
// takes no writes.
constexpr const char* kOutputChannel = "digital-output/0/channel/3/state.txt";
constexpr const char* kOutputModule = "digital-output/0/state.txt";
constexpr const char* kOutputBinary = "digital-output/0/state.bin";
constexpr const char* kAnalogRaw = "analog-output/0/channel/0/raw.txt";
constexpr const char* kInputModule = "digital-input/0/state.txt";

// errno of a call that answers -1 on failure, 0 when it succeeded.
int ErrnoOf(long result) {
  // A successful call may leave an old errno in place, so it is looked at only after a negative
  // result.
  return result < 0 ? errno : 0;
}

// Opens, runs `use` on the descriptor and closes: the errno of the first
// step that failed.
int WithOpen(const std::string& path, int flags, const std::function<long(int)>& use) {
  // The mode matters only together with O_CREAT, which a few rows pass.
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return errno;
  // Taken before the close, which may change errno.
  const int error = ErrnoOf(use(fd));
  ::close(fd);
  return error;
}

// One pwrite for all the bytes. A short count passes as success, because ErrnoOf looks at the sign
// alone.
int WriteAt(const std::string& path, const std::string& bytes, off_t offset, int flags = 0) {
  return WithOpen(path, O_WRONLY | flags,
                  [&](int fd) { return ::pwrite(fd, bytes.data(), bytes.size(), offset); });
}

// Starts at the descriptor's own position, 0 after the open, unless O_APPEND makes the kernel
// choose the offset.
int Write(const std::string& path, const std::string& bytes, int flags = 0) {
  return WithOpen(path, O_WRONLY | flags,
                  [&](int fd) { return ::write(fd, bytes.data(), bytes.size()); });
}

// The bytes are thrown away, and a read past the end gives 0 bytes and so counts as success, as
// the rows at 2^62 and 2^31 expect. At 2^63-1 the offset plus the 64 bytes of the buffer overflows
// a signed 64-bit number, which is EINVAL.
int ReadAt(const std::string& path, off_t offset) {
  char buffer[64];
  return WithOpen(path, O_RDONLY,
                  [&](int fd) { return ::pread(fd, buffer, sizeof buffer, offset); });
}

// Makes the mapping and removes it without touching its page, so a row that maps successfully
// causes no read of the module.
int Map(const std::string& path, int openFlags, int protection, int sharing) {
  return WithOpen(path, openFlags, [&](int fd) -> long {
    void* address = ::mmap(nullptr, 4096, protection, sharing, fd, 0);
    // mmap reports failure with a special address, which has to become -1 for ErrnoOf.
    if (address == MAP_FAILED) return -1;
    ::munmap(address, 4096);
    return 0;
  });
}

// One call with its expected answer. The call takes the mount point as an argument because the
// table does not know where the daemon of the test is mounted; the name labels a failure through
// SCOPED_TRACE.
struct Row {
  const char* name;
  std::function<int(const std::string& mount)> call;
  int expected;        // errno, 0 for success
  bool reads = false;  // may read the modules (but never write them)
};

// The rows that use the strings below capture them by value, since they run after this function
// has returned and a reference would dangle.
std::vector<Row> BadInputs() {
  const std::string mebibyteOfGarbage(1 << 20, 'x');
  const std::string mebibyteOfNul(1 << 20, '\0');
  const std::string longName(255, 'n');
  // Far longer than an ordinary file name but well below PATH_MAX, so the path as a whole is
  // acceptable and the row tests the single name.
  const std::string nameOverFuseLimit(1025, 'n');
  // Each round adds 20 bytes, so with Linux's PATH_MAX of 4096 the loop ends at 4100. The kernel
  // checks the length as it copies the path in, before it looks up any part, so the pieces need
  // not resolve.
  std::string longPath;
  while (longPath.size() <= PATH_MAX) longPath += "/digital-output/0/..";
  return {
      {"garbage text", [](const std::string& m) { return Write(m + "/" + kOutputChannel, "on\n"); },
       EINVAL},
      {"garbage module word",
       [](const std::string& m) { return Write(m + "/" + kOutputModule, "10101010101010102\n"); },
       EINVAL},
      {"NUL bytes in a text",
       [](const std::string& m) {
         // The explicit length keeps the NUL. Made from the literal alone, the string would end
         // before it and send "1", which is a valid value.
         return Write(m + "/" + kOutputChannel, {"1\0", 2});
       },
       EINVAL},
      {"only NUL bytes",
       [](const std::string& m) {
         // Without the length this would be an empty string, and no NUL byte would be sent.
         return Write(m + "/" + kOutputModule, {"\0\0\0", 3});
       },
       EINVAL},
      {"1 MiB of text",
       [=](const std::string& m) { return Write(m + "/" + kAnalogRaw, mebibyteOfGarbage); },
       EINVAL},
      {"1 MiB of NUL bytes",
       [=](const std::string& m) { return Write(m + "/" + kOutputBinary, mebibyteOfNul); }, EINVAL},
      {"write at offset 1",
       [](const std::string& m) { return WriteAt(m + "/" + kOutputChannel, "1\n", 1); }, EINVAL},
      {"write at offset 4097",
       [](const std::string& m) { return WriteAt(m + "/" + kOutputChannel, "1\n", 4097); }, EINVAL},
      {"append a malformed value",
       [](const std::string& m) { return Write(m + "/" + kOutputModule, "2\n", O_APPEND); },
       EINVAL},
      {"append to an input file",
       [](const std::string& m) { return Write(m + "/" + kInputModule, "1\n", O_APPEND); }, EACCES},
      {"truncate to 3 bytes",
       [](const std::string& m) {
         // A size change succeeds but sets nothing: a shell's `>` truncates before it writes, so
         // refusing it would break a plain echo into the file. Here it must neither shorten the
         // value nor reach the wire.
         return ErrnoOf(::truncate((m + "/" + kOutputModule).c_str(), 3));
       },
       0},
      {"truncate to 4097 bytes",
       [](const std::string& m) {
         return ErrnoOf(::truncate((m + "/" + kAnalogRaw).c_str(), 4097));
       },
       0},
      {"truncate an input file",
       [](const std::string& m) {
         // Truncating needs write access. The test runs as root, whom the kernel's mode bits do
         // not hold back, so the daemon itself has to refuse.
         return ErrnoOf(::truncate((m + "/" + kInputModule).c_str(), 1));
       },
       EACCES},
      {"shared writable mmap",
       [](const std::string& m) {
         // Stores into a shared mapping would reach the file without a write call whose value can
         // be refused. The descriptor is O_RDWR because mmap answers EACCES for a shared writable
         // mapping of a file not open for both.
         return Map(m + "/" + kOutputModule, O_RDWR, PROT_READ | PROT_WRITE, MAP_SHARED);
       },
       ENODEV},
      {"private mmap",
       [](const std::string& m) {
         // A private mapping keeps its changes to the process, so it is allowed.
         return Map(m + "/" + kOutputModule, O_RDONLY, PROT_READ, MAP_PRIVATE);
       },
       0},
      {"read at offset 2^63-1",
       [](const std::string& m) { return ReadAt(m + "/" + kOutputModule, LLONG_MAX); }, EINVAL},
      {"read at offset 2^62",
       [](const std::string& m) { return ReadAt(m + "/" + kOutputModule, 1LL << 62); }, 0, true},
      {"read at offset 2^31",
       [](const std::string& m) { return ReadAt(m + "/" + kInputModule, 1LL << 31); }, 0, true},
      {"mkdir",
       [](const std::string& m) {
         // The rack of this test has no digital output 5, so the name is free and the refusal is
         // EPERM. For a name that exists, as in the next row, EEXIST comes first.
         return ErrnoOf(::mkdir((m + "/digital-output/5").c_str(), 0755));
       },
       EPERM},
      {"mkdir of an existing name",
       [](const std::string& m) {
         return ErrnoOf(::mkdir((m + "/digital-output/0").c_str(), 0755));
       },
       EEXIST},
      {"rmdir",
       [](const std::string& m) {
         return ErrnoOf(::rmdir((m + "/digital-output/0/channel/3").c_str()));
       },
       EPERM},
      {"unlink",
       [](const std::string& m) { return ErrnoOf(::unlink((m + "/" + kOutputChannel).c_str())); },
       EPERM},
      {"unlink of a missing name",
       [](const std::string& m) {
         // The name is looked up before the removal is tried, so a missing one gives ENOENT where
         // an existing one gives EPERM.
         return ErrnoOf(::unlink((m + "/digital-output/0/none").c_str()));
       },
       ENOENT},
      {"rename",
       [](const std::string& m) {
         return ErrnoOf(
             ::rename((m + "/digital-output/0").c_str(), (m + "/digital-output/6").c_str()));
       },
       EPERM},
      {"symlink",
       [](const std::string& m) {
         // The target is stored as plain text and need not resolve from the mount's root for the
         // call to be a valid one.
         return ErrnoOf(::symlink(kOutputModule, (m + "/shortcut").c_str()));
       },
       EPERM},
      {"link",
       [](const std::string& m) {
         return ErrnoOf(::link((m + "/" + kOutputModule).c_str(), (m + "/second-name").c_str()));
       },
       EPERM},
      {"chmod",
       [](const std::string& m) {
         return ErrnoOf(::chmod((m + "/" + kOutputModule).c_str(), 0600));
       },
       EPERM},
      {"chown",
       [](const std::string& m) {
         return ErrnoOf(::chown((m + "/" + kOutputModule).c_str(), 1, 1));
       },
       EPERM},
      {"mknod of a fifo",
       [](const std::string& m) {
         return ErrnoOf(::mknod((m + "/fifo").c_str(), S_IFIFO | 0644, 0));
       },
       EPERM},
      {"mknod of a device",
       [](const std::string& m) {
         return ErrnoOf(::mknod((m + "/device").c_str(), S_IFCHR | 0644, makedev(1, 3)));
       },
       EPERM},
      // A regular file is made through create, which finds no such node.
      {"mknod of a regular file",
       [](const std::string& m) {
         return ErrnoOf(::mknod((m + "/plain").c_str(), S_IFREG | 0644, 0));
       },
       ENOENT},
      {"setxattr",
       [](const std::string& m) {
         return ErrnoOf(::setxattr((m + "/" + kOutputModule).c_str(), "user.note", "1", 1, 0));
       },
       EOPNOTSUPP},
      {"a name of 255 bytes",
       [=](const std::string& m) { return ErrnoOf(::access((m + "/" + longName).c_str(), F_OK)); },
       ENOENT},
      {"a name of 1025 bytes",
       [=](const std::string& m) {
         return ErrnoOf(::access((m + "/" + nameOverFuseLimit).c_str(), F_OK));
       },
       ENOENT},
      {"a path over PATH_MAX",
       [=](const std::string& m) { return ErrnoOf(::access((m + longPath).c_str(), F_OK)); },
       ENAMETOOLONG},
      {"O_DIRECTORY on a file",
       [](const std::string& m) {
         // The open is what must fail. The use step simply succeeds, so a file that did open would
         // show up as 0.
         return WithOpen(m + "/" + kOutputModule, O_RDONLY | O_DIRECTORY, [](int) { return 0L; });
       },
       ENOTDIR},
      {"O_CREAT|O_EXCL on a file",
       [](const std::string& m) {
         return WithOpen(m + "/" + kOutputModule, O_WRONLY | O_CREAT | O_EXCL,
                         [](int) { return 0L; });
       },
       EEXIST},
      {"O_CREAT|O_EXCL on a new name",
       [](const std::string& m) {
         // The tree takes no new names, so even with O_CREAT the answer is that of a missing file.
         return WithOpen(m + "/digital-output/0/new.txt", O_WRONLY | O_CREAT | O_EXCL,
                         [](int) { return 0L; });
       },
       ENOENT},
      {"write access to an input",
       [](const std::string& m) { return Write(m + "/" + kInputModule, "0000000000000000\n"); },
       EACCES},
      {"read of a directory",
       [](const std::string& m) { return ReadAt(m + "/digital-output/0/channel", 0); }, EISDIR},
  };
}

// Gives an empty string when the file cannot be opened.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lines of the transcript that carry a write message.
size_t WriteRequests(const std::string& transcript) {
  size_t count = 0;
  size_t start = 0;
  while (start < transcript.size()) {
    size_t end = transcript.find('\n', start);
    // A last line without a line feed runs to the end of the text, which also ends the loop.
    if (end == std::string::npos) end = transcript.size();
    const std::string line = transcript.substr(start, end - start);
    // A read is a register pointer write followed by a read message.
    if (line.find(" W") != std::string::npos && line.find(" R") == std::string::npos) ++count;
    start = end + 1;
  }
  return count;
}

// Takes the transcript before and after each row and compares the rack's registers and the
// daemon's standard error as well, so a row with the right errno still fails if it had a side
// effect.
TEST(BadInputTest, EveryRowAnswersItsErrnoAndChangesNothing) {
  RACKFS_SKIP_UNDER_EMULATION(testing_support::kStartsTargetPrograms);
  if (!CanMount()) GTEST_SKIP() << "needs root and /dev/fuse";
  const std::string dir = testing_support::MakeTempDir("rackfs-bad-input");
  const std::string transcript = dir + "/transcript";
  {
    // One module of each kind, all at number 0, which leaves 5 and 6 free for the mkdir and rename
    // rows. The enclosing block destroys the daemon and then the rack before their directory is
    // removed.
    SimulatedRack rack(dir, {"-e", "-m", "digital-output 0", "-m", "digital-input 0", "-m",
                             "analog-output 0", "-m", "analog-input 0", "-t", transcript});
    ASSERT_TRUE(rack.Started()) << rack.Process().Stderr();
    Daemon daemon(dir, rack);
    ASSERT_TRUE(daemon.WaitCreated()) << daemon.Process().Stdout() << daemon.Process().Stderr();
    // Values the rows must leave alone.
    ASSERT_EQ(Write(daemon.Path(kOutputModule), "1000000000000101\n"), 0);
    ASSERT_EQ(Write(daemon.Path(kAnalogRaw), "1234\n"), 0);
    const std::string registers = Shell("cat " + rack.ControlPath(), dir).out;
    // Channel 15 is the leftmost digit, so 1000000000000101 sets bits 15, 2 and 0: 0x8000 + 0x4 +
    // 0x1 = 0x8005. Starting from a value other than zero lets a row that clears the outputs be
    // noticed.
    ASSERT_NE(registers.find("latch=0x8005"), std::string::npos) << registers;

    for (const Row& row : BadInputs()) {
      SCOPED_TRACE(row.name);
      const std::string before = FileText(transcript);
      errno = 0;
      const int error = row.call(daemon.MountPoint());
      EXPECT_EQ(error, row.expected)
          << "got " << std::strerror(error) << ", expected " << std::strerror(row.expected);
      const std::string after = FileText(transcript);
      // A reading row adds lines to the transcript, so only its write messages are counted; any
      // other row must not add a byte.
      if (row.reads) {
        EXPECT_EQ(WriteRequests(after), WriteRequests(before)) << after.substr(before.size());
      } else {
        EXPECT_EQ(after.size(), before.size()) << after.substr(before.size());
      }
      // The snapshot dates from before the loop, so a change made by one row shows in the rows
      // after it too. The first failure names the culprit.
      EXPECT_EQ(Shell("cat " + rack.ControlPath(), dir).out, registers);
      EXPECT_EQ(daemon.Process().Stderr(), "");
    }
    EXPECT_EQ(rack.Process().Stderr(), "");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace rackfs::e2e
