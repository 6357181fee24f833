/*
 * Passes a release-index value through unchanged when isPlainFileName accepts it; otherwise throws
 * UnsafeIndexName quoting the value and its key.
 */
#include "repository/IndexNames.h"

#include "foundation/files/FileSystem.h"

namespace corvalynth {

const std::string& requirePlainName(const std::string& key, const std::string& value) {
  if (!isPlainFileName(value)) {
    throw UnsafeIndexName("The value \"" + value + "\" of \"" + key + "\" is not a plain file name.");
  }
  return value;
}

}  // namespace corvalynth
