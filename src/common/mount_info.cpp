/*
 * Parses mountinfo text into MountEntry records. ReadMountTable loads the file and hands its
 * content to ParseMountTable, which cuts it at line feeds and keeps the lines TryParseLine
 * accepts. A line is split at spaces first and its fields are decoded afterwards, since a decoded
 * path may itself contain spaces.
 */
#include "common/mount_info.h"

#include <cstring>
#include <stdexcept>

#include "common/whole_file.h"

namespace rackfs {

namespace {

bool TryParseNumber(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
  }
  value = result;
  return true;
}

bool TryParseDevice(std::string_view text, unsigned& major, unsigned& minor) {
  const size_t colon = text.find(':');
  uint64_t majorValue = 0;
  uint64_t minorValue = 0;
  if (colon == std::string_view::npos || !TryParseNumber(text.substr(0, colon), majorValue) ||
      !TryParseNumber(text.substr(colon + 1), minorValue)) {
    return false;
  }
  major = static_cast<unsigned>(majorValue);
  minor = static_cast<unsigned>(minorValue);
  return true;
}

bool TryParseLine(std::string_view line, MountEntry& entry) {
  // id parent major:minor root mount-point options [optional fields...] - type source super-options
  std::vector<std::string_view> fields;
  while (true) {
    const size_t space = line.find(' ');
    fields.push_back(line.substr(0, space));
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  // The least a line can hold: six fixed fields, the "-" and the type.
  if (fields.size() < 8) return false;
  // The search starts behind the fixed fields, so a mount point or root written "-" is not taken
  // for the separator. In "30 1 8:2 / / rw shared:4 - ext4 /dev/sda2 rw" it stops at 7 and the
  // type is field 8.
  size_t separator = 6;
  while (separator < fields.size() && fields[separator] != "-") ++separator;
  if (separator + 1 >= fields.size()) return false;
  MountEntry parsed;
  if (!TryParseNumber(fields[0], parsed.Id) || !TryParseNumber(fields[1], parsed.ParentId) ||
      !TryParseDevice(fields[2], parsed.Major, parsed.Minor)) {
    return false;
  }
  parsed.Root = DecodeMountField(fields[3]);
  parsed.MountPoint = DecodeMountField(fields[4]);
  parsed.Type = DecodeMountField(fields[separator + 1]);
  for (size_t optional = 6; optional < separator; ++optional) {
    parsed.Shared = parsed.Shared || fields[optional].starts_with("shared:");
  }
  // Assigned only when the whole line has parsed, so a rejected line leaves `entry` as it was.
  entry = std::move(parsed);
  return true;
}

}  // namespace

std::string DecodeMountField(std::string_view field) {
  std::string decoded;
  decoded.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // "a\040b" becomes "a b": the digits 0, 4, 0 give 4 << 3 = 32, a space, and the index skips
    // all three. A backslash without three octal digits behind it is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        decoded += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) |
                                     (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    decoded += field[i];
  }
  return decoded;
}

std::vector<MountEntry> ParseMountTable(std::string_view table) {
  std::vector<MountEntry> entries;
  while (!table.empty()) {
    const size_t end = table.find('\n');
    MountEntry entry;
    if (TryParseLine(table.substr(0, end), entry)) entries.push_back(std::move(entry));
    // The last line may lack its line feed; substr has then already taken the rest of the table.
    if (end == std::string_view::npos) break;
    table.remove_prefix(end + 1);
  }
  return entries;
}

std::vector<MountEntry> ReadMountTable(const char* path) {
  std::string content;
  if (int error = 0; !TryReadWholeFile(path, content, error)) {
    throw std::runtime_error(std::string(path) + ": " + std::strerror(error));
  }
  return ParseMountTable(content);
}

}  // namespace rackfs
