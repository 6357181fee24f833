// Whether the installer's copy holds what the running bundle holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <functional>
#include <string>
#include <vector>

#include "app/BundleComparison.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;

// Each case makes a fresh copy of a small bundle, changes one thing and checks holdsTheSameBundle
// against the original. The bundle holds a program, a plist, an empty folder and a relative link.
TEST(BundleComparison, TheSameBundleOnlyWhenEveryItemIsTheSameAndClosedToOthers) {
  const test::TempRoot root;
  const std::string original = root.path("original.app");
  test::writeFile(original + "/Contents/MacOS/Program", "#!/bin/sh\nexit 0\n");
  // The program gets execute bits so that the "no execute bit" case below has something to take
  // away.
  ASSERT_EQ(::chmod((original + "/Contents/MacOS/Program").c_str(), 0775), 0);
  test::writeFile(original + "/Contents/Info.plist", "<plist/>");
  fs::create_directories(original + "/Contents/Resources/empty");
  fs::create_symlink("Info.plist", original + "/Contents/Link");
  const std::string copy = root.path("copy.app");

  struct Case {
    const char* name;
    std::function<void()> change;
    bool same;
    // Cases that change an owner need root; without it they are skipped.
    bool needsRoot = false;
  };
  const std::vector<Case> cases{
      {"the same, its group's write bit taken", [] {}, true},
      {"a changed byte", [&] { test::writeFile(copy + "/Contents/Info.plist", "<plisT/>"); }, false},
      {"an extra file", [&] { test::writeFile(copy + "/Contents/Resources/extra", ""); }, false},
      {"a missing folder", [&] { fs::remove(copy + "/Contents/Resources/empty"); }, false},
      {"a file others may write", [&] { ::chmod((copy + "/Contents/Info.plist").c_str(), 0666); }, false},
      {"another account's file", [&] { ASSERT_EQ(::chown((copy + "/Contents/Info.plist").c_str(), 12345, 12345), 0); },
       false, true},
      {"a folder others may write", [&] { ::chmod((copy + "/Contents").c_str(), 0777); }, false},
      {"no execute bit", [&] { ::chmod((copy + "/Contents/MacOS/Program").c_str(), 0644); }, false},
      {"a link for a file",
       [&] {
         fs::remove(copy + "/Contents/Info.plist");
         // The link leads to the original's own file, so its content is the same, yet the copy
         // must not count as the same.
         fs::create_symlink("../../original.app/Contents/Info.plist", copy + "/Contents/Info.plist");
       },
       false},
      {"a link to elsewhere",
       [&] {
         fs::remove(copy + "/Contents/Link");
         // The link keeps its name and its kind but points to another item.
         fs::create_symlink("MacOS/Program", copy + "/Contents/Link");
       },
       false},
      {"a FIFO for a file",
       [&] {
         fs::remove(copy + "/Contents/Info.plist");
         ::mkfifo((copy + "/Contents/Info.plist").c_str(), 0644);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !test::runsAsRoot()) continue;
    fs::remove_all(copy);
    // cp -a keeps modes and links. Taking the group's and others' write bits afterwards turns the
    // program's 0775 into 0755, which the first case shows still counts as the same.
    ASSERT_EQ(::system(("cp -a '" + original + "' '" + copy + "' && chmod -R go-w '" + copy + "'").c_str()), 0);
    c.change();
    EXPECT_EQ(holdsTheSameBundle(copy, original), c.same);
  }
  // A copy that does not exist is never the same.
  EXPECT_FALSE(holdsTheSameBundle(root.path("missing.app"), original));
  SKIP_UNLESS_ROOT("to give a file to another account");
}

}  // namespace
}  // namespace corvalynth
