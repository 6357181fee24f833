/*
 * Helpers that let a second account keep taking a path while the program runs as another account.
 * keepTaking starts a Perl loop under setpriv as that account, and tookOnce waits for the loop's
 * first "took" line. runWhileTaken puts these around a RealMachine run and ends the taker once the
 * run returns. entryWithInode then finds where an entry seen at the start of the run has ended up.
 */
#include "tests/app/NameTaker.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <optional>
#include <vector>

#include "tests/support/TempRoot.h"

namespace corvalynth::test {

namespace fs = boost::filesystem;

const char kTakeWithEmptyFolders[] =
    "my $took; while (1) { print \"took\\n\" if mkdir(\"$ARGV[0]/$ARGV[1]\", 0700) && !$took++; }";
const char kTakeWithFiles[] =
    "use Fcntl; my $took; while (1) { my $h; if (sysopen($h, \"$ARGV[0]/$ARGV[1]\", O_WRONLY | O_CREAT | O_EXCL, "
    "0644)) { close $h; print \"took\\n\" unless $took++; } }";
const char kTakeWithFullFolders[] =
    "for my $i (1 .. 3000) { my $f = \"$ARGV[0]/.mine-$i\"; mkdir $f, 0700; open(my $h, '>', \"$f/kept\"); "
    "close $h; push @f, $f; } print \"made\\n\"; my $i = 0; "
    "while ($i < @f) { if (rename $f[$i], \"$ARGV[0]/$ARGV[1]\") { print \"took\\n\" unless $i; $i++; } } "
    "sleep;";

std::unique_ptr<ChildProcess> keepTaking(const Account& account, const char* script, const std::string& folder,
                                         const std::string& name) {
  const std::string id = std::to_string(account.uid);
  // setpriv sets the real and effective user and group ids to the account's uid and clears
  // supplementary groups, so the script can do only what that account may; "$| = 1" unbuffers
  // Perl's output so each line reaches readLine at once.
  auto taker = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                               "/usr/bin/perl", "-e", std::string("$| = 1; print \"ready\\n\"; ") + script, folder,
                               name},
      true);
  EXPECT_EQ(taker->readLine(), std::optional<std::string>("ready"));
  // Compared by address, not by text: only the kTakeWithFullFolders array itself waits for "made",
  // which comes after its 3000 folders are prepared.
  if (script == kTakeWithFullFolders) {
    EXPECT_EQ(taker->readLine(), std::optional<std::string>("made"));
  }
  return taker;
}

bool tookOnce(ChildProcess& taker) {
  const std::optional<std::string> line = taker.readLine();
  EXPECT_EQ(line, std::optional<std::string>("took")) << "the second account never took the name";
  return line == "took";
}

ProgramResult runWhileTaken(const RealMachine& machine, const Account& account,
                            const std::vector<std::string>& arguments, const Taking& taking, ino_t* firstEntry) {
  // The taker always runs as secondMusician(); `account` only chooses who runs the program.
  const auto taker = keepTaking(secondMusician(), taking.script, taking.folder, taking.name);
  if (taking.takenFirst) {
    // A default ProgramResult, with exit code -1, marks a run that never started.
    if (!tookOnce(*taker)) return {};
    // The taker puts nothing there while its entry stands.
    if (firstEntry) *firstEntry = inodeOf(taking.folder + "/" + taking.name);
  }
  ProgramResult result = machine.run(account, arguments);
  taker->terminate();
  return result;
}

std::string entryWithInode(const std::string& folder, ino_t inode) {
  for (fs::directory_iterator it(folder), end; it != end; ++it) {
    if (inodeOf(it->path().string()) == inode) return it->path().string();
  }
  return {};
}

}  // namespace corvalynth::test
