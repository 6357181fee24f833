#pragma once

#include <memory>
#include <string>

#include "tests/app/RealMachine.h"
#include "tests/support/ChildProcess.h"

namespace corvalynth::test {

// What another account runs (Perl), as fast as it can, to put its own entry
// at the name "$ARGV[0]/$ARGV[1]" whenever nothing stands there:
// - a folder of its own, empty;
extern const char kTakeWithEmptyFolders[];
// - a file of its own;
extern const char kTakeWithFiles[];
// - folders of its own that hold a file, made beforehand and renamed there
//   one after another (a rename never replaces a folder that is not empty).
extern const char kTakeWithFullFolders[];

// A process of `account` that runs `script` (one of the above) on `name` in
// `folder` until it is ended; returned once it runs.
std::unique_ptr<ChildProcess> keepTaking(const Account& account, const char* script, const std::string& folder,
                                         const std::string& name);

}  // namespace corvalynth::test
