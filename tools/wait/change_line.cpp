/*
 * Shapes a file's content for people to read and puts the file's name in front to form an output
 * line.
 */
#include "change_line.h"

namespace rackfs::wait {

std::string ShowContent(std::string_view content, bool binary) {
  if (!binary) {
    // Just one line feed goes, so a content of "\n\n" shows as "\n".
    if (content.ends_with('\n')) content.remove_suffix(1);
    return std::string(content);
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string shown;
  for (char c : content) {
    const auto byte = static_cast<unsigned char>(c);
    if (!shown.empty()) shown += ' ';
    shown += kDigits[byte >> 4];
    shown += kDigits[byte & 0x0F];
  }
  return shown;
}

std::string ChangeLine(std::string_view file, std::string_view shown) {
  std::string line(file);
  line += ": ";
  line += shown;
  return line;
}

}  // namespace rackfs::wait
