#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace rackfs {

// The edge counts kept across restarts, in one file of the state directory:
//
//   rackfs-counts 1
//   digital-input/0/channel/3 1234
//
// keyed by the channel's path in the tree. A save replaces the file whole or
// not at all: a temporary file beside it is written and synced, renamed over
// it, and the directory synced, so that a crash at any moment leaves the
// last complete save.
class CountStateFile {
 public:
  using Counts = std::map<std::string, uint64_t>;

  explicit CountStateFile(std::string directory);

  const std::string& Path() const { return path_; }

  // The saved counts; none when there is no file yet. A file that is
  // damaged or written by another version is renamed aside (never deleted),
  // `notice` names both names and the reason, and the counts are none. A
  // file that cannot be read at all gives none, with `notice` saying why.
  Counts Load(std::string& notice) const;

  // 0, or the errno value of the step that failed (the old file stays as it
  // was; no temporary file is left behind).
  int Save(const Counts& counts) const;

  // The file's text for the counts, and whether a text is one (false with
  // `what` saying why not: "is damaged (...)" or "is of another version
  // (...)").
  static std::string Render(const Counts& counts);
  static bool TryParse(const std::string& text, Counts& counts, std::string& what);

 private:
  std::string SetAsideName() const;

  std::string directory_;
  std::string path_;
};

}  // namespace rackfs
