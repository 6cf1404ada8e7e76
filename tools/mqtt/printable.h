#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace rackfs::mqtt {

// Text from the network as one console line: bytes outside printable ASCII
// (line feeds among them) and the backslash as \xNN.
inline std::string Printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

}  // namespace rackfs::mqtt
