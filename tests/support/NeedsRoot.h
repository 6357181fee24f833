#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>

namespace corvalynth::test {

// Some cases need root: to give a file to another account or group, to act
// with another account's rights, to take root's file capabilities away, to
// make a namespace or attach a loop device. For an ordinary account such a
// case runs what it can (the rows of its table that need no root) and then
// skips with the reason "needs root: <what>"; the test command counts the
// skips and lists their reasons at its end. Where every case must run
// (CORVALYNTH_REQUIRE_REAL_FOLDER_TESTS=1, as CI runs as root), a skip fails.

// Whether this process runs as root (its effective user id).
bool runsAsRoot();

// Whether this process may give a file to `owner` and `group`: root to
// anyone, an ordinary account only to itself and its own group. A table's
// row that gives one away runs only where it may.
bool mayGiveTo(uid_t owner, gid_t group);

// The reason a case gives when it skips for want of root: "needs root: <what>".
std::string needsRoot(const std::string& what);

}  // namespace corvalynth::test

// Ends the case here, skipped with the reason "needs root: <what>", unless
// the process runs as root.
#define SKIP_UNLESS_ROOT(what)            \
  if (::corvalynth::test::runsAsRoot()) { \
  } else                                  \
    GTEST_SKIP() << ::corvalynth::test::needsRoot(what)
