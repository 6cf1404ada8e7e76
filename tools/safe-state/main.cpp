/*
 * Parses the command line, then either writes the help text or hands the options to RunSafeState,
 * whose result becomes the exit status.
 */
#include <unistd.h>

#include <string>
#include <vector>

#include "common/console.h"
#include "safe_state_options.h"
#include "safe_state_run.h"

int main(int argc, char** argv) {
  using namespace rackfs::safestate;
  // With argc 0 there is no program name to skip, and the range stays empty.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  SafeStateOptions options;
  if (std::string error; !TryParseSafeStateOptions(args, options, error)) {
    rackfs::Console::Err("rackfs-safe-state: " + error);
    rackfs::Console::Err(UsageLine());
    return 1;
  }
  if (options.Help) {
    const std::string help = HelpText();
    return ::write(STDOUT_FILENO, help.data(), help.size()) == static_cast<ssize_t>(help.size())
               ? 0
               : 1;
  }
  return RunSafeState(options);
}
