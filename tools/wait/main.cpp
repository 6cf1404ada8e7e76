/*
 * Parses the command line, then prints the help or runs the wait, following event streams or file
 * levels as the options say; the run's result is the exit status.
 */
#include <unistd.h>

#include <string>
#include <vector>

#include "common/console.h"
#include "event_follow.h"
#include "wait_loop.h"
#include "wait_options.h"

int main(int argc, char** argv) {
  using namespace rackfs::wait;
  // argc may be 0; the range is then empty instead of starting past its end.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  WaitOptions options;
  std::string error;
  if (!TryParseWaitOptions(args, options, error)) {
    // 2 is the timeout's status: a bad command line is an error like any.
    rackfs::Console::Err("rackfs-wait: " + error);
    std::string usage = UsageText();
    usage.pop_back();
    rackfs::Console::Err(usage);
    return kExitError;
  }
  if (options.Help) {
    const std::string help = HelpText();
    return ::write(STDOUT_FILENO, help.data(), help.size()) == static_cast<ssize_t>(help.size())
               ? 0
               : kExitError;
  }
  return options.Events ? RunEventWait(options) : RunWait(options);
}
