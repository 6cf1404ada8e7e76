// rackfs-wait run as a user runs it, against a stand-in file system whose
// files change, fail and wake their pollers on command.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "child_process.h"
#include "emulation.h"
#include "private_mounts.h"

namespace {

using namespace std::chrono_literals;
using rackfs::testing_support::ChildProcess;
using rackfs::testing_support::WaitUntil;

// These paths are relative to the mount and carry no leading slash, since Path() and Waits() each
// put one in front.
constexpr char kInputText[] = "digital-input/0/state.txt";
constexpr char kChannelBinary[] = "digital-input/0/channel/5/state.bin";
constexpr char kOutputChannel[] = "digital-output/1/channel/2/state.txt";

// Gives each test its own temporary directory, mount and stub process. The stub serves the mount
// and takes orders through its control file, and the tool under test runs as a second child. The
// helpers replace sleeps by watching the stub's count of waiting polls, so a test changes a file
// only once the tool is known to wait on it.
class WaitToolTest : public testing::Test {
 protected:
  void SetUp() override {
    RACKFS_SKIP_UNDER_EMULATION(rackfs::testing_support::kStartsTargetPrograms);
    if (!rackfs::testing_support::CanMountPrivately()) {
      GTEST_SKIP() << "needs root, /dev/fuse and a private mount namespace";
    }
    // Both names are set only after the skip checks. GoogleTest runs TearDown after a skipped
    // SetUp too, and the empty strings tell it there is nothing to unmount or remove.
    dir_ = rackfs::testing_support::MakeTempDir("rackfs-wait");
    mount_ = dir_ + "/mnt";
    std::filesystem::create_directory(mount_);
    stub_ =
        std::make_unique<ChildProcess>(std::vector<std::string>{RACKFS_POLL_STUB, mount_}, dir_);
    // A started child does not mean a finished mount. Until it is there, the same paths would lead
    // into the plain directory underneath.
    ASSERT_TRUE(WaitUntil([&] { return rackfs::testing_support::IsMounted(mount_); }, 10s))
        << stub_->Stderr();
  }
  void TearDown() override {
    // The tool goes first, while its files still have a server, then the stub. The unmount must
    // come before remove_all, which would otherwise descend into a tree that is still mounted.
    tool_.reset();
    stub_.reset();
    if (!mount_.empty()) rackfs::testing_support::ForceUnmount(mount_);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::string Path(const std::string& relative) const { return mount_ + "/" + relative; }

  // Sends one line per command. The flush pushes the write out before the stream is checked, so a
  // command that cannot be written fails here with its text. The helpers with ASSERT macros return
  // void because those macros need it.
  void Control(const std::string& command) {
    std::ofstream out(Path("control"));
    out << command << "\n";
    out.flush();
    ASSERT_TRUE(out.good()) << command;
  }

  // How many polls that asked to be woken the file has answered.
  int Waits(const std::string& relative) {
    std::ifstream in(Path("control"));
    // For digital-input/0/state.txt the key is "/digital-input/0/state.txt waits=", and a line
    // ending in "waits=3" gives 3. The slash in front and the text behind keep one path from
    // matching as part of another.
    const std::string key = "/" + relative + " waits=";
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(key)) return std::stoi(line.substr(key.size()));
    }
    // No line for the file gives a value below any real count, so a line that appears later also
    // compares as an increase.
    return -1;
  }

  // Starts the tool and returns once it waits on `waitedFile`.
  void StartWaiting(const std::vector<std::string>& args, const std::string& waitedFile) {
    // The count is compared with an earlier reading and not with zero, because one stub serves the
    // whole test and a test may start the tool more than once.
    const int before = Waits(waitedFile);
    std::vector<std::string> argv = {RACKFS_WAIT_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    tool_ = std::make_unique<ChildProcess>(argv, dir_);
    // An early exit of the tool ends the wait as well, so a refused argument shows up at once with
    // its output instead of after 10 s.
    ASSERT_TRUE(WaitUntil([&] { return Waits(waitedFile) > before || tool_->Wait(0ms); }, 10s));
    ASSERT_FALSE(tool_->Exited()) << tool_->Stdout() << tool_->Stderr();
  }

  // Changes the file while the tool waits on it, and waits until the kernel
  // has polled the file again for the tool (it reads and prints after that).
  void ChangeAndAwaitNextWait(const std::string& command, const std::string& file) {
    // Read before the command goes out: taken afterwards, it could already include the new poll,
    // and the wait below would then run into its limit.
    const int before = Waits(file);
    Control(command);
    ASSERT_TRUE(WaitUntil([&] { return Waits(file) > before; }, 10s));
  }

  // The exit comes first, because status and output are final only then; a tool that hangs is
  // reported with the state of its threads. The whole of both streams is compared, so with the
  // default `err` a stray warning fails the test.
  void ExpectExit(int status, const std::string& out, const std::string& err = "") {
    ASSERT_TRUE(tool_->Wait(10s)) << tool_->ThreadStates();
    EXPECT_EQ(tool_->ExitStatus(), status);
    EXPECT_EQ(tool_->Stdout(), out);
    EXPECT_EQ(tool_->Stderr(), err);
  }

  std::string dir_;
  std::string mount_;
  std::unique_ptr<ChildProcess> stub_;
  std::unique_ptr<ChildProcess> tool_;
};

TEST_F(WaitToolTest, PrintsTheNewContentOfTheFileThatChangedAndExits) {
  const std::string text = Path(kInputText);
  const std::string binary = Path(kChannelBinary);
  StartWaiting({text, binary}, kChannelBinary);
  Control(std::string("set ") + kChannelBinary + " 01");
  // Both files were being watched, but the exact comparison allows a line for the changed one
  // alone.
  ExpectExit(0, binary + ": 01\n");

  // The 30 s limit is longer than the 10 s ExpectExit allows, so an exit in time can only come
  // from the change.
  StartWaiting({"-t", "30", text}, kInputText);
  Control(std::string("set ") + kInputText + " 1000000000000001");
  ExpectExit(0, text + ": 1000000000000001\n");
}

TEST_F(WaitToolTest, AWakeWithTheContentUnchangedIsNoChange) {
  const std::string file = Path(kOutputChannel);
  StartWaiting({file}, kOutputChannel);
  ChangeAndAwaitNextWait(std::string("wake ") + kOutputChannel, kOutputChannel);
  // A pulse the tool saw neither edge of looks the same.
  ChangeAndAwaitNextWait(std::string("set ") + kOutputChannel + " 0", kOutputChannel);
  // A wait of zero only asks whether the tool has ended, without blocking.
  EXPECT_FALSE(tool_->Wait(0ms));
  // The first content that differs from what the tool started with, hence the one line expected.
  Control(std::string("set ") + kOutputChannel + " 1");
  ExpectExit(0, file + ": 1\n");
}

TEST_F(WaitToolTest, TimesOutWithNothingPrinted) {
  StartWaiting({"-t", "0.3", Path(kInputText)}, kInputText);
  // Status 2 means a timeout, as distinct from 0 for a change and 1 for an error, so a calling
  // script can tell the three apart.
  ExpectExit(2, "");
}

TEST_F(WaitToolTest, FollowPrintsOneTimestampedLinePerChange) {
  const std::string file = Path(kInputText);
  StartWaiting({"-f", file}, kInputText);
  ChangeAndAwaitNextWait(std::string("set ") + kInputText + " 0000000000000001", kInputText);
  // A wake without new content must add no line, which is why the list at the end holds two
  // entries for three wakes.
  ChangeAndAwaitNextWait(std::string("wake ") + kInputText, kInputText);
  Control(std::string("set ") + kInputText + " 0000000000000011");
  // The kernel polls again before the tool reads and prints: wait for the line.
  ASSERT_TRUE(WaitUntil([&] { return tool_->Stdout().ends_with("0000000000000011\n"); }, 10s))
      << tool_->Stdout();
  EXPECT_FALSE(tool_->Wait(0ms));
  // Without -t, following has no end of its own, so the test ends it with a signal.
  tool_->Signal(SIGTERM);
  ASSERT_TRUE(tool_->Wait(10s));

  std::istringstream out(tool_->Stdout());
  // Date, time to the microsecond, offset from UTC and one space. The match must start at position
  // 0, and its suffix is then the plain "file: content" part.
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d )");
  std::vector<std::string> rest;
  for (std::string line; std::getline(out, line);) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(line, match, stamp) && match.position(0) == 0) << line;
    rest.push_back(match.suffix());
  }
  EXPECT_EQ(rest,
            (std::vector<std::string>{file + ": 0000000000000001", file + ": 0000000000000011"}));
}

TEST_F(WaitToolTest, FollowWithTimeoutEndsAfterAQuietSpell) {
  const std::string file = Path(kInputText);
  StartWaiting({"-f", "-t", "0.5", file}, kInputText);
  Control(std::string("set ") + kInputText + " 0000000000000001");
  ASSERT_TRUE(tool_->Wait(10s));
  // A timeout is what ends the run, so the status is 2 even though a change was printed.
  EXPECT_EQ(tool_->ExitStatus(), 2);
  EXPECT_NE(tool_->Stdout().find(file + ": 0000000000000001\n"), std::string::npos);
}

// Each change starts the quiet spell again: a change late in the first
// spell keeps the tool waiting a whole spell after it.
TEST_F(WaitToolTest, FollowWithTimeoutRestartsTheQuietSpellAtEachChange) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kSpell{2000};
  const std::string file = Path(kInputText);
  StartWaiting({"-f", "-t", "2", file}, kInputText);
  const Clock::time_point waiting = Clock::now();
  // Late in the first spell, with the tool still waiting.
  ASSERT_TRUE(WaitUntil([&] { return Clock::now() - waiting >= kSpell / 2; }, 10s));
  ASSERT_FALSE(tool_->Wait(0ms)) << tool_->Stdout();
  // Taken before the command is sent, so the measured time includes the whole of the restarted
  // spell.
  const Clock::time_point changed = Clock::now();
  Control(std::string("set ") + kInputText + " 0000000000000001");
  ASSERT_TRUE(WaitUntil([&] { return tool_->Wait(0ms); }, 10s));
  // With a change about 1000 ms into the 2000 ms spell, a restarted spell leaves about 2000 ms
  // here and one that was not restarted about 1000 ms. The bound of 1500 ms lies between the two.
  const Clock::duration after = Clock::now() - changed;
  EXPECT_EQ(tool_->ExitStatus(), 2);
  EXPECT_NE(tool_->Stdout().find(file + ": 0000000000000001\n"), std::string::npos);
  // Counted from the start, the spell would have ended half a spell after
  // the change.
  EXPECT_GE(after, kSpell * 3 / 4)
      << std::chrono::duration_cast<std::chrono::milliseconds>(after).count() << " ms";
}

TEST_F(WaitToolTest, AReadThatFailsWhileWaitingIsAnError) {
  const std::string file = Path(kInputText);
  StartWaiting({file}, kInputText);
  Control(std::string("fail ") + kInputText);
  ExpectExit(1, "", "rackfs-wait: " + file + ": Input/output error\n");
}

TEST_F(WaitToolTest, FollowSaysAFailedReadOnceAndGoesOnWaiting) {
  const std::string file = Path(kInputText);
  StartWaiting({"-f", file}, kInputText);
  ChangeAndAwaitNextWait(std::string("fail ") + kInputText, kInputText);
  // The second wake meets the same failing read. The exact comparisons of stderr, here and after
  // the exit, prove that it is not reported again.
  ChangeAndAwaitNextWait(std::string("wake ") + kInputText, kInputText);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return tool_->Stderr() == "rackfs-wait: " + file + ": Input/output error; waiting on\n";
      },
      10s))
      << tool_->Stderr();
  EXPECT_FALSE(tool_->Wait(0ms)) << "a failed read no longer ends the tool";
  // The module answers again: its value is news, even the one it had.
  Control(std::string("set ") + kInputText + " 0000000000000000");
  ASSERT_TRUE(
      WaitUntil([&] { return tool_->Stdout().ends_with(file + ": 0000000000000000\n"); }, 10s))
      << tool_->Stdout();
  tool_->Signal(SIGTERM);
  ASSERT_TRUE(tool_->Wait(10s));
  EXPECT_EQ(tool_->Stderr(), "rackfs-wait: " + file + ": Input/output error; waiting on\n");
}

// A daemon without --events offers no stream: -e says so once and follows
// the level as without it.
TEST_F(WaitToolTest, EventsWhereNoneAreOfferedFollowTheLevel) {
  const std::string file = Path(kInputText);
  StartWaiting({"-e", file}, kInputText);
  Control(std::string("set ") + kInputText + " 0000000000000100");
  // Falling back is no failure: without -f the tool still exits with 0 at the first change, and
  // the notice goes to stderr, away from the data.
  ExpectExit(0, file + ": 0000000000000100\n",
             "rackfs-wait: " + file +
                 ": the daemon offers no events file (its option --events); following the level "
                 "instead\n");
}

TEST_F(WaitToolTest, RefusesFilesThatNeverSignalAChange) {
  const std::string plain = dir_ + "/plain.txt";
  std::ofstream(plain) << "0\n";
  // One case for each kind of refusal: outside the mount, inside it but not a digital state, a
  // directory, and a path that does not exist.
  const std::pair<std::string, std::string> cases[] = {
      {plain, "not a file of a rackfs mount"},
      {Path("analog-input/0/channel/0/volts.txt"),
       "not a digital state file (only those signal a change)"},
      {Path("digital-input/0"), "not a regular file"},
      {Path("digital-input/0/missing.txt"), "No such file or directory"},
  };
  for (const auto& [file, reason] : cases) {
    // A good file first: the bad one must be refused before any waiting.
    const auto result = rackfs::testing_support::Run(
        {RACKFS_WAIT_BINARY, "-t", "30", Path(kInputText), file}, dir_);
    EXPECT_EQ(result.exitStatus, 1) << file;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "rackfs-wait: " + file + ": " + reason + "\n");
  }
}

TEST_F(WaitToolTest, BadCommandLinesAreErrorsNotTimeouts) {
  // No file at all, a time that is not a number, and an unknown option. Each must give 1, because
  // 2 would read as a timeout.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-t", "soon", Path(kInputText)}, {"--bogus"}}) {
    std::vector<std::string> argv = {RACKFS_WAIT_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = rackfs::testing_support::Run(argv, dir_);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(result.err.starts_with("rackfs-wait: ")) << result.err;
    EXPECT_NE(result.err.find("Usage: rackfs-wait"), std::string::npos);
  }
  // Help that was asked for goes to stdout with status 0, unlike the usage text after an error,
  // which goes to stderr.
  const auto help = rackfs::testing_support::Run({RACKFS_WAIT_BINARY, "--help"}, dir_);
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: rackfs-wait [-t SECONDS] [-f] [-e] FILE...\n"));
}

}  // namespace

namespace {

// The manual page renders without a warning and names every option of the
// help text.
TEST(WaitManualTest, RendersCleanlyAndNamesEveryOption) {
  RACKFS_SKIP_UNDER_EMULATION(rackfs::testing_support::kStartsTargetPrograms);
  if (::access("/usr/bin/man", X_OK) != 0) GTEST_SKIP() << "no man";
  const std::string dir = rackfs::testing_support::MakeTempDir("rackfs-wait-man");
  // A fixed width keeps the line breaks independent of the terminal, and --warnings makes man
  // report formatting problems on stderr, which must stay empty.
  const auto page = rackfs::testing_support::Run(
      {"/usr/bin/env", "MANWIDTH=80", "/usr/bin/man", "--warnings", "-l", RACKFS_WAIT_PAGE}, dir);
  const auto help = rackfs::testing_support::Run({RACKFS_WAIT_BINARY, "--help"}, dir);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(page.exitStatus, 0);
  EXPECT_EQ(page.err, "");
  // Matches help lines indented by exactly two spaces, such as "  -x, --word", giving "-x" and
  // "--word". The page must contain the pair in the same form, "-x, --word".
  const std::regex option(R"(\n  (-\w), (--[\w-]+))");
  // Guards against an empty loop: if the layout of the help text changed and nothing matched, the
  // test would otherwise pass without checking an option.
  bool named = false;
  for (std::sregex_iterator it(help.out.begin(), help.out.end(), option), end; it != end; ++it) {
    named = true;
    EXPECT_NE(page.out.find((*it)[1].str() + ", " + (*it)[2].str()), std::string::npos)
        << (*it)[2].str();
  }
  EXPECT_TRUE(named) << help.out;
}

}  // namespace
