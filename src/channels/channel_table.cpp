#include "channels/channel_table.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "channels/channel_keys.h"
#include "common/whole_file.h"
#include "fs/tree_path.h"

namespace rackfs {

namespace {

constexpr size_t kMaxNameLength = 64;

bool IsSeparator(char c) {
  return c == ' ' || c == '\t';
}

// The fields of one line, its comment dropped.
std::vector<std::string_view> SplitFields(std::string_view line) {
  // The cut comes before the split, so a "#" inside a field ends that field: "pump#1 x" yields
  // just "pump".
  if (const size_t hash = line.find('#'); hash != std::string_view::npos) {
    line = line.substr(0, hash);
  }
  // These are views into the caller's text and must not outlive it.
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < line.size()) {
    if (IsSeparator(line[pos])) {
      ++pos;
      continue;
    }
    size_t end = pos;
    while (end < line.size() && !IsSeparator(line[end])) ++end;
    fields.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return fields;
}

// A value as a message quotes it: a short prefix, no control characters,
// so that a table that is some other file (a link to a secret, a huge line)
// shows little of it.
std::string Quoted(std::string_view text) {
  constexpr size_t kLongest = 40;
  std::string quoted = "'";
  for (const char c : text.substr(0, kLongest)) {
    const auto byte = static_cast<unsigned char>(c);
    quoted += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  if (text.size() > kLongest) quoted += "...";
  return quoted + "'";
}

// The index of a module or channel, spelt as the tree lists it.
bool TryParseListedIndex(std::string_view kindName, std::string_view what, std::string_view text,
                         int32_t limit, int32_t& index, std::string& message) {
  if (!TryParseTreeIndex(text, limit, index)) {
    message = std::string(kindName) + " has " + std::string(what) + "s 0 to " +
              std::to_string(limit - 1) + ", not " + Quoted(text);
    return false;
  }
  if (!IsListedSpelling(text)) {
    message = std::string(kindName) + " " + std::string(what) + " " + Quoted(text) +
              " is spelt with a leading zero: the tree names it " + Quoted(std::to_string(index));
    return false;
  }
  return true;
}

std::string KindNames() {
  std::string names;
  for (const ModuleKindInfo& kind : kModuleKinds) {
    if (!names.empty()) names += ", ";
    names += kind.DirectoryName;
  }
  return names;
}

bool TryParseTreePath(std::string_view path, ChannelEntry& entry, std::string& what) {
  // The path as the tree lists it: no slash at either end, none doubled.
  const TreePathPieces pieces = SplitTreePath(path);
  if (!pieces.Plain ||
      !(pieces.Count == 2 || (pieces.Count == 4 && pieces.Items[2] == kChannelDirectory))) {
    what = "path " + Quoted(path) +
           " is not a module directory (digital-output/0) or a channel directory "
           "(digital-output/0/channel/3)";
    return false;
  }
  const ModuleKindInfo* kind = FindKindByDirectory(pieces.Items[0]);
  if (kind == nullptr) {
    what = Quoted(pieces.Items[0]) + " is not a module kind (" + KindNames() + ")";
    return false;
  }
  entry.Kind = kind->Kind;
  if (!TryParseListedIndex(kind->DirectoryName, "module", pieces.Items[1], kModulesPerKind,
                           entry.Module, what)) {
    return false;
  }
  return pieces.Count == 2 || TryParseListedIndex(kind->DirectoryName, "channel", pieces.Items[3],
                                                  kind->ChannelCount, entry.Channel, what);
}

bool TryParseKeys(std::span<const std::string_view> fields, ChannelEntry& entry,
                  std::string& what) {
  for (const std::string_view field : fields) {
    const size_t equals = field.find('=');
    // Position 0 means an empty key. An empty value gets through and is left to the key's own
    // check. Only the first "=" splits, so "safe=a=b" has the value "a=b".
    if (equals == 0 || equals == std::string_view::npos) {
      what = Quoted(field) + " is not KEY=VALUE";
      return false;
    }
    const std::string_view key = field.substr(0, equals);
    const std::string_view value = field.substr(equals + 1);
    const ChannelKeyInfo* info = FindChannelKey(key);
    if (info == nullptr) {
      what = "unknown key " + Quoted(key);
      return false;
    }
    if (entry.FindKey(key) != nullptr) {
      what = "key " + Quoted(key) + " is given twice";
      return false;
    }
    if (!info->TryCheck(entry, value, what)) return false;
    // Stored only once all checks have passed; FindKey above therefore sees just the earlier keys
    // of this line, which is how a repeat is noticed.
    entry.Keys.emplace_back(key, value);
  }
  return true;
}

// One entry from a line's fields (at least one).
bool TryParseEntry(std::span<const std::string_view> fields, ChannelEntry& entry,
                   std::string& what) {
  if (!IsChannelName(fields[0])) {
    what = Quoted(fields[0]) +
           " is not a name (1 to 64 letters, digits, '_', '-' or '.', not starting with '.' or "
           "'-')";
    return false;
  }
  entry.Name = fields[0];
  if (fields.size() < 2) {
    what = Quoted(entry.Name) + " has no path";
    return false;
  }
  return TryParseTreePath(fields[1], entry, what) && TryParseKeys(fields.subspan(2), entry, what);
}

}  // namespace

std::string ChannelEntry::ModulePath() const {
  return std::string(KindInfo(Kind).DirectoryName) + "/" + std::to_string(Module);
}

std::string ChannelEntry::TreePath() const {
  std::string path = ModulePath();
  if (Channel >= 0) path += "/" + std::string(kChannelDirectory) + "/" + std::to_string(Channel);
  return path;
}

const std::string* ChannelEntry::FindKey(std::string_view key) const {
  for (const auto& [name, value] : Keys) {
    if (name == key) return &value;
  }
  return nullptr;
}

const ChannelEntry* ChannelTable::Find(std::string_view name) const {
  // The range holds indexes, so the comparison looks each name up in Entries. It must order names
  // exactly as the sort in TryParseChannelTable does.
  const auto at = std::lower_bound(
      ByName.begin(), ByName.end(), name,
      [&](uint32_t index, std::string_view wanted) { return Entries[index].Name < wanted; });
  // The search stops at the first name not less than the wanted one, which can be a different
  // name, hence the test for equality.
  if (at == ByName.end() || Entries[*at].Name != name) return nullptr;
  return &Entries[*at];
}

bool IsChannelName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  if (name.front() == '.' || name.front() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
  });
}

namespace {

// An earlier entry whose safe= sets an output this one's safe= sets too: the
// same channel, or the module as a whole and one of its channels.
const ChannelEntry* SafeValueOfTheSameOutput(const ChannelTable& table, const ChannelEntry& entry) {
  if (entry.FindKey("safe") == nullptr) return nullptr;
  for (const ChannelEntry& other : table.Entries) {
    if (other.FindKey("safe") == nullptr || other.Kind != entry.Kind ||
        other.Module != entry.Module) {
      continue;
    }
    if (other.Channel < 0 || entry.Channel < 0 || other.Channel == entry.Channel) return &other;
  }
  return nullptr;
}

}  // namespace

bool TryParseChannelTable(std::string_view file, std::string_view text, ChannelTable& table,
                          std::string& error) {
  table = ChannelTable{};
  table.File = file;
  std::unordered_map<std::string_view, int32_t> firstLines;
  int32_t lineNumber = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    // A table written on another system ends its lines in CR LF.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kMaxTableLine) {
      error = std::string(file) + ":" + std::to_string(lineNumber) + ": longer than " +
              std::to_string(kMaxTableLine) + " bytes";
      table = ChannelTable{};
      return false;
    }

    const std::vector<std::string_view> fields = SplitFields(line);
    if (fields.empty()) continue;
    ChannelEntry entry;
    entry.Line = lineNumber;
    std::string what;
    if (!TryParseEntry(fields, entry, what)) {
      error = std::string(file) + ":" + std::to_string(lineNumber) + ": " + what;
      table = ChannelTable{};
      return false;
    }
    const auto [first, added] = firstLines.emplace(fields[0], lineNumber);
    if (!added) {
      error = std::string(file) + ":" + std::to_string(lineNumber) + ": name " +
              Quoted(entry.Name) + " is already given on line " + std::to_string(first->second);
      table = ChannelTable{};
      return false;
    }
    if (const ChannelEntry* other = SafeValueOfTheSameOutput(table, entry)) {
      error = std::string(file) + ":" + std::to_string(lineNumber) + ": safe= on " +
              entry.TreePath() + " sets an output that line " + std::to_string(other->Line) + " (" +
              other->TreePath() + ") sets already";
      table = ChannelTable{};
      return false;
    }
    table.Entries.push_back(std::move(entry));
  }
  table.ByName.resize(table.Entries.size());
  for (uint32_t i = 0; i < table.ByName.size(); ++i) table.ByName[i] = i;
  std::sort(table.ByName.begin(), table.ByName.end(),
            [&](uint32_t a, uint32_t b) { return table.Entries[a].Name < table.Entries[b].Name; });
  return true;
}

bool TryLoadChannelTable(const std::string& file, ChannelTable& table, std::string& error) {
  std::string text;
  if (std::string problem; !TryReadSmallRegularFile(file.c_str(), kMaxTableBytes, text, problem)) {
    table = ChannelTable{};
    error = file + ": " + problem;
    return false;
  }
  return TryParseChannelTable(file, text, table, error);
}

}  // namespace rackfs
