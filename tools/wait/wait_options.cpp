/*
 * Turns the command line of rackfs-wait into a WaitOptions and supplies its usage and help texts.
 * TryParseWaitOptions walks the arguments once from left to right, sorting them into options and
 * file names, and hands a timeout's text to TryParseSeconds. The first argument it cannot accept
 * stops the walk with a message in `error`. The help text repeats the option names and exit
 * statuses by hand, so a change to either has to be made there too.
 */
#include "wait_options.h"

#include <cmath>

#include "common/plain_decimal.h"

namespace rackfs::wait {

namespace {

// Long enough for any script, small enough for a timespec on every target.
constexpr double kMaxSeconds = 100.0 * 365 * 24 * 3600;

}  // namespace

// The result is 0 on failure and is set after all checks have passed, so a caller never sees a
// rejected number. The finite test and the upper bound keep the later conversion to a clock
// duration within range.
bool TryParseSeconds(std::string_view text, double& seconds) {
  seconds = 0;
  double value = 0;
  if (!TryParsePlainDecimal(text, value) || !std::isfinite(value) || value > kMaxSeconds) {
    return false;
  }
  seconds = value;
  return true;
}

bool TryParseWaitOptions(const std::vector<std::string>& args, WaitOptions& options,
                         std::string& error) {
  // Starts from the defaults, so nothing from an earlier parse survives; after a failure the
  // fields set so far remain.
  options = WaitOptions{};
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" count as file names, and the size test also makes arg[1]
    // valid below. Files and options may be mixed: "a -f b" gives two files and Follow.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      options.Files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      options.Help = true;
      // Returns before the check for files, so "-h" alone succeeds; arguments after it are not
      // looked at, while an error before it still wins.
      return true;
    } else if (arg == "-f" || arg == "--follow") {
      options.Follow = true;
    } else if (arg == "-e" || arg == "--events") {
      // Any argument starting with "-t" lands here, so "-t2.5" yields "2.5" and "-tf" yields "f"
      // as the timeout. Short options cannot be joined: "-fe" is unknown.
      options.Events = true;
    } else if (arg[1] == 't' || arg == "--timeout" || arg.starts_with("--timeout=")) {
      std::string value;
      if (arg.starts_with("--timeout=")) {
        // 10 is the length of "--timeout=".
        value = arg.substr(10);
      } else if (arg.size() > 2 && arg[1] == 't') {
        value = arg.substr(2);
      } else if (i + 1 < args.size()) {
        // Takes the next argument whatever it looks like, even "--" or "-f", and steps past it so
        // that it is not read again as a file.
        value = args[++i];
      } else {
        error = "option '" + arg + "' needs a number of seconds";
        return false;
      }
      double seconds = 0;
      if (!TryParseSeconds(value, seconds)) {
        error = "invalid timeout '" + value + "'";
        return false;
      }
      // With several timeouts the last one counts.
      options.TimeoutSeconds = seconds;
    } else {
      error = "unknown option '" + arg + "'";
      return false;
    }
  }
  if (options.Files.empty()) {
    error = "no file to wait for";
    return false;
  }
  return true;
}

std::string UsageText() {
  return "Usage: rackfs-wait [-t SECONDS] [-f] [-e] FILE...\n";
}

std::string HelpText() {
  return UsageText() +
         "Waits until the content of one of the files changes.\n"
         "\n"
         "FILE is a state.txt or state.bin file of a digital module or channel on a\n"
         "rackfs mount. Each file is read once; when one of them changes, rackfs-wait\n"
         "prints \"FILE: NEW-CONTENT\" (a binary file's bytes as hexadecimal pairs) and\n"
         "exits.\n"
         "\n"
         "Options:\n"
         "  -t, --timeout SECONDS  give up after SECONDS without a change (exit 2)\n"
         "  -f, --follow           keep going: one line per change, each after a local\n"
         "                         ISO 8601 time with microseconds and zone offset\n"
         "  -e, --events           read the changes from the modules' events.txt (rackfs\n"
         "                         --events): none is missed, however short, and each\n"
         "                         line has the time the daemon saw it\n"
         "  -h, --help             show this text and exit\n"
         "\n"
         "Inputs are sampled every 10 ms while waited for. Without -e, a change that\n"
         "lasts two sampling periods is seen; a shorter one, or outputs written in\n"
         "quick succession, can be missed. With -f a failed read prints a line on\n"
         "standard error and the waiting goes on.\n"
         "\n"
         "Exit status: 0 after a change, 1 on an error (a bad command line, a file that\n"
         "is no digital rackfs file, a failed read without -f), 2 when the timeout\n"
         "passed.\n";
}

}  // namespace rackfs::wait
