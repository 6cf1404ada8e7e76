/*
 * Turns the command line into a ServerOptions in one pass from left to right, reading rack files
 * as they are named. Modules from files and from single lines collect in the same rack, so a
 * position given twice is an error even across options. The mount point and the default rack are
 * settled only after the loop, when it is known what was given.
 */
#include "sim/server/server_options.h"

#include <fstream>
#include <sstream>

#include "sim/server/text_scan.h"

namespace rackfs::sim {

namespace {

std::string ReadRackFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError("cannot read the rack file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string ServerUsage() {
  return "Usage: rackfs-sim [options] <mountpoint>\n"
         "Serves a simulated rack as i2c-dev device files <mountpoint>/i2c-1, i2c-2, i2c-3\n"
         "and takes run-time commands through <mountpoint>/control.\n"
         "\n"
         "Options:\n"
         "  -r, --rack FILE         modules from a rack file, one module to a line\n"
         "  -m, --module LINE       add one module, written as a line of a rack file\n"
         "  -e, --empty             start from an empty rack instead of the default one\n"
         "  -t, --transcript FILE   append every transfer to FILE, one line each\n"
         "  -s, --bus-speed HERTZ   let transfers take the time of a bus at this clock\n"
         "  -v, --verbose           log every ioctl\n"
         "  -h, --help              show this text\n"
         "\n"
         "Without -r, -m or -e the rack holds digital outputs 0 and 1, digital inputs 0\n"
         "and 1, analog output 0 and analog inputs 0 and 1.\n";
}

ServerOptions ParseServerOptions(const std::vector<std::string>& args) {
  ServerOptions options;
  bool rackGiven = false;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    // Only long options are split, at the first '=': "--rack=a=b" gives the name "--rack" and the
    // value "a=b".
    if (name.starts_with("--") && name.find('=') != std::string::npos) {
      inlineValue = name.substr(name.find('=') + 1);
      name = name.substr(0, name.find('='));
    }
    // Without an inline value this takes the next argument and moves i past it, so call it once
    // per option. The next argument is taken even if it starts with a dash.
    const auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) throw InputError("option " + name + " needs a value");
      return args[++i];
    };
    const auto flag = [&] {
      // Refuses forms such as "--verbose=1".
      if (inlineValue) throw InputError("option " + name + " takes no value");
    };
    if (name == "-h" || name == "--help") {
      flag();
      options.Help = true;
    } else if (name == "-v" || name == "--verbose") {
      flag();
      options.Verbose = true;
    } else if (name == "-e" || name == "--empty") {
      flag();
      // Only holds back the default rack; modules added by other options stay.
      rackGiven = true;
    } else if (name == "-r" || name == "--rack") {
      const std::string path = value();
      try {
        options.Rack.Append(RackDescription::Parse(ReadRackFile(path)));
      } catch (const InputError& error) {
        throw InputError(path + ": " + error.what());
      }
      rackGiven = true;
    } else if (name == "-m" || name == "--module") {
      options.Rack.Add(RackDescription::ParseModule(value()));
      rackGiven = true;
    } else if (name == "-t" || name == "--transcript") {
      options.TranscriptPath = value();
    } else if (name == "-s" || name == "--bus-speed") {
      options.BusHertz =
          static_cast<uint32_t>(RequireUnsigned(value(), 10'000'000, "the bus speed"));
    } else if (name.size() > 1 && name[0] == '-') {
      throw InputError("unknown option " + name);
    } else {
      // A lone "-" ends up here too, as an option needs more than one character.
      positional.push_back(name);
    }
  }
  // Help needs no mount point, but a bad option elsewhere on the line has already thrown.
  if (options.Help) return options;
  if (positional.size() != 1) throw InputError("expected one mount point");
  options.MountPoint = positional[0];
  if (!rackGiven) options.Rack = RackDescription::Default();
  return options;
}

}  // namespace rackfs::sim
