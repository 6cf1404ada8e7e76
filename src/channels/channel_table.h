#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modules/module_kinds.h"

namespace rackfs {

// The plant's names for modules and channels, one entry a line:
//
//   NAME PATH [KEY=VALUE ...]   # a comment
//
// Fields are separated by spaces or tabs; "#" starts a comment wherever it
// stands; blank lines are skipped. NAME is 1 to 64 letters, digits, "_", "-"
// and ".", not starting with "." or "-", and unique in the table. PATH is a
// module directory ("digital-output/0") or a channel directory
// ("digital-output/0/channel/3") as the tree names it. Only the keys of
// channel_keys.h are known.

struct ChannelEntry {
  std::string Name;
  ModuleKind Kind{};
  int32_t Module = 0;
  int32_t Channel = -1;  // -1: the entry names the whole module
  int32_t Line = 0;      // in the table's file, from 1
  // In the order written; each key at most once.
  std::vector<std::pair<std::string, std::string>> Keys;

  // The path inside the tree, as the table wrote it: "digital-output/0/channel/3".
  std::string TreePath() const;
  // The module's directory in the tree, also for a channel's entry: "digital-output/0".
  std::string ModulePath() const;
  // The value of a key, or null when the entry does not give it.
  const std::string* FindKey(std::string_view key) const;
};

struct ChannelTable {
  std::string File;                   // the table's file as given on the command line
  std::vector<ChannelEntry> Entries;  // in the file's order

  // The entry of a name, or null.
  const ChannelEntry* Find(std::string_view name) const;

  // Entry indexes ordered by name, for Find; built by the parsers.
  std::vector<uint32_t> ByName;
};

// Parses a table's text. `file` only names the table in messages. On a fault
// `error` is the whole message, "FILE:LINE: what is wrong" (a second use of a
// name says where the first one is), and `table` is empty.
bool TryParseChannelTable(std::string_view file, std::string_view text, ChannelTable& table,
                          std::string& error);

// Reads the file and parses it. A file that cannot be read gives
// "FILE: reason" (the system's description of the failure, "not a regular
// file", "larger than 1048576 bytes"). Two safe= for one output (the same
// channel, or a module and one of its channels) are a fault naming both
// lines.
bool TryLoadChannelTable(const std::string& file, ChannelTable& table, std::string& error);

// A table is a small regular file of short lines; anything else is refused
// before it is parsed, so that a wrong path cannot hold up the start.
inline constexpr size_t kMaxTableBytes = 1 << 20;
inline constexpr size_t kMaxTableLine = 4096;

// Whether a text is a valid name.
bool IsChannelName(std::string_view name);

}  // namespace rackfs
