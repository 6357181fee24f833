#pragma once

#include <stdexcept>
#include <string>

namespace corvalynth {

// A name from the release index that may not become a path element or a URL
// part: it is empty, ".", "..", or holds a "/" or a NUL.
class UnsafeIndexName : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Returns `value` when it is one plain file name; throws UnsafeIndexName
// naming the index key otherwise.
const std::string& requirePlainName(const std::string& key, const std::string& value);

}  // namespace corvalynth
