/*
 * Answers the root questions from the effective user and group ids, and builds the text of a skip
 * reason.
 */
#include "tests/support/NeedsRoot.h"

#include <unistd.h>

namespace corvalynth::test {

bool runsAsRoot() {
  return ::geteuid() == 0;
}

bool mayGiveTo(uid_t owner, gid_t group) {
  return runsAsRoot() || (owner == ::geteuid() && group == ::getegid());
}

std::string needsRoot(const std::string& what) {
  return "needs root: " + what;
}

}  // namespace corvalynth::test
