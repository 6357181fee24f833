#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/app/ProgramRunner.h"
#include "tests/app/RealMachine.h"
#include "tests/support/ChildProcess.h"

namespace corvalynth::test {

// What another account runs (Perl), as fast as it can, to put its own entry
// at the name "$ARGV[0]/$ARGV[1]" whenever nothing stands there; each prints
// "took" once it has put its first entry there:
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

// Waits until `taker` (running one of the scripts above) has put its first
// entry at the name; whether it did within the case's limit (the case fails
// when not).
bool tookOnce(ChildProcess& taker);

// What the second account keeps taking during a run: `script` on `name` in
// `folder`. With `takenFirst` the run starts once the name is taken (the
// folder must exist then); else the taker may take it at any time, or never.
struct Taking {
  const char* script;
  std::string folder;
  std::string name;
  bool takenFirst = true;
};

// Runs the program as `account` with `arguments` while the second account
// keeps taking the name as `taking` says; the taker ends with the run. A run
// that never started (the name was not taken first) ends with -1. With
// `takenFirst`, `firstEntry` (when given) gets the inode of the entry that
// stood at the name when the run started.
ProgramResult runWhileTaken(const RealMachine& machine, const Account& account,
                            const std::vector<std::string>& arguments, const Taking& taking,
                            ino_t* firstEntry = nullptr);

// The path of the entry with `inode` in `folder`; empty when none is there.
std::string entryWithInode(const std::string& folder, ino_t inode);

}  // namespace corvalynth::test
