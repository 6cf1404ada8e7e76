#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace rackfs {

// The NUL-terminated argument vector handed to libfuse's argument parser. Owns
// every element and the vector; everything is released once, when the Argv is
// destroyed.
class Argv {
 public:
  static Argv FromStrings(std::span<const std::string> strings);

  int count() const { return static_cast<int>(elements_.size()); }
  char** data() { return vector_.data(); }

 private:
  std::vector<std::unique_ptr<char[]>> elements_;
  std::vector<char*> vector_;  // elements_ in order, then a null pointer
};

}  // namespace rackfs
