// Root acts only through what root alone can change, on the real folders
// (see RealMachine.h): root's own runs reach a plug-in folder only through
// folders of root's that nobody else may change, judged when they act; the
// launcher is given a program only where nobody but the account or root can
// swap it; and an ordinary account's install fails before it fetches
// anything where its copy would refuse the folder, with the copy's message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/RealMachine.h"
#include "tests/support/TempRoot.h"

namespace corvalynth::rootwalk {
namespace {

namespace fs = boost::filesystem;

// A folder of root's where every account's copy installs, and the system
// folder an account would like root to write into.
const std::string kHostVst2 = "/usr/local/lib/vst/";
const std::string kTarget = "/etc/cron.d";

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Gives `account` write access to `folder` by an ACL entry of its own.
void grantWriteByAcl(const std::string& folder, const test::Account& account) {
  run("/usr/bin/setfacl -m u:" + std::to_string(account.uid) + ":rwx '" + folder + "'");
}

std::string notRootsAlone(const std::string& entry) {
  return "'" + entry + "' on its way is not root's alone: another account owns it or may change it.";
}

using RootWalk = test::RealFolders;

// Root's unattended install of a plug-in into a folder whose way another
// account controls: the first account's own folder in the data folder
// (1777) holding a link to a system folder, or holding the plug-in folder
// itself; a folder of root's that every account may write (0777, not
// sticky); one whose ACL lets the second account write. Root makes nothing
// in the system folder, removes and renames nothing there (a bundle and a
// left-over of the plug-in's name wait there), and ends with the message
// that names the folder; its install into its own folder still works.
TEST_F(RootWalk, RootsRunInstallsOnlyThroughFoldersRootAloneCanChange) {
  const test::Account& account = test::musician();
  const test::Account& other = test::secondMusician();
  const test::ProgramResult first = machine->run(test::rootAccount(), test::unattendedRun("install", "Glass Pad"));
  ASSERT_EQ(first.exitCode, 0) << first.output << machine->log();
  const std::string place = test::kRealDataFolder + "A-place";
  test::runAs(account, "mkdir " + place + " && ln -s " + kTarget + " " + place + "/vst && mkdir " + place +
                           "/own && chmod 755 " + place);
  fs::create_directories(kTarget + "/EchoLane.vst/Contents");
  fs::create_directories(kTarget + "/.EchoLane.vst.replaced");
  fs::create_directories(kHostVst2 + "open");
  ASSERT_EQ(::chmod((kHostVst2 + "open").c_str(), 0777), 0);
  fs::create_directories(kHostVst2 + "granted");
  ASSERT_EQ(::chmod((kHostVst2 + "granted").c_str(), 0775), 0);
  grantWriteByAcl(kHostVst2 + "granted", other);
  const std::vector<std::string> before = test::entriesBelow(kTarget);

  struct Case {
    std::string folder;  // the VST2 folder root is given
    std::string refused;  // the entry on its way that is not root's alone
  };
  const Case cases[] = {
      {place + "/vst", place},
      {place + "/own/vst", place},
      {kHostVst2 + "open/Corvalynth", kHostVst2 + "open"},
      {kHostVst2 + "granted/Corvalynth", kHostVst2 + "granted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const test::ProgramResult result =
        machine->run(test::rootAccount(), test::unattendedRun("install", "Echo Lane", {"--vst2Path", c.folder}));
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find(notRootsAlone(c.refused)), std::string::npos) << result.output;
    EXPECT_EQ(test::entriesBelow(kTarget), before);
  }
  for (const std::string& folder : {place + "/own", kHostVst2 + "open", kHostVst2 + "granted"}) {
    EXPECT_TRUE(fs::is_empty(folder)) << folder;
  }

  const test::ProgramResult own = machine->run(
      test::rootAccount(), test::unattendedRun("install", "Echo Lane", {"--vst2Path", kHostVst2 + "Corvalynth"}));
  EXPECT_EQ(own.exitCode, 0) << own.output << machine->log();
  EXPECT_TRUE(fs::is_directory(kHostVst2 + "Corvalynth/EchoLane.vst"));
  EXPECT_TRUE(fs::is_directory(test::kRealVst3Folder + "EchoLane.vst3"));
}

// The launcher is given the account's own build only where nobody but the
// account or root can rename a folder above it: not inside the second
// account's sticky folder (whose owner may rename every entry), nor inside
// a folder of root's whose ACL lets the second account write. Such a start
// is refused before the launcher is asked. A folder of the account's in
// root's sticky "/tmp" is fine.
TEST_F(RootWalk, TheLauncherIsNotGivenAProgramAnotherAccountCanSwap) {
  const test::Account& account = test::musician();
  const test::Account& other = test::secondMusician();
  const test::ProgramResult first = machine->run(test::rootAccount(), test::unattendedRun("install", "Glass Pad"));
  ASSERT_EQ(first.exitCode, 0) << first.output << machine->log();
  test::runAs(other, "mkdir /tmp/sticky && chmod 1777 /tmp/sticky");
  fs::create_directories("/tmp/granted");
  ASSERT_EQ(::chmod("/tmp/granted", 0775), 0);
  grantWriteByAcl("/tmp/granted", other);
  const std::string owner = std::to_string(account.uid);

  struct Case {
    std::string folder;   // the account's own, holding its build
    std::string refused;  // the folder that another account could change; empty: the start goes on
  };
  const Case cases[] = {
      {"/tmp/sticky/own", "/tmp/sticky"},
      {"/tmp/granted/own", "/tmp/granted"},
      {"/tmp/own", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string bundle = c.folder + "/Corvalynth Installer.app";
    test::copyBundle(test::RealMachine::bundle(), bundle);
    run("chown -R " + owner + ":" + owner + " '" + c.folder + "'");
    const auto [result, named] = machine->runBundle(account, bundle, test::unattendedRun("install", "Echo Lane"));
    if (c.refused.empty()) {
      EXPECT_EQ(result.exitCode, 0) << result.output << machine->log();
      EXPECT_EQ(named, std::vector<std::string>{test::bundleExecutable(bundle)});
    } else {
      EXPECT_NE(result.exitCode, 0) << result.output;
      EXPECT_NE(machine->log().find("Launch failed: '" + c.refused + "' could be changed by another account"),
                std::string::npos)
          << result.output << machine->log();
      EXPECT_EQ(named, std::vector<std::string>{});
    }
  }
}

// An ordinary account's install fails before it fetches a package or starts
// its copy where the copy would refuse the folder, with the copy's message:
// a relative folder; a folder of root's whose ACL lets another account
// write, which the copy would not reach through; a folder of another
// account's in a host's plug-in folder.
TEST_F(RootWalk, AnAccountsInstallFailsBeforeFetchingWhereItsCopyWouldRefuse) {
  const test::Account& account = test::musician();
  const test::Account& other = test::secondMusician();
  const test::ProgramResult first = machine->run(account, test::unattendedRun("install", "Glass Pad"));
  ASSERT_EQ(first.exitCode, 0) << first.output << machine->log();
  fs::create_directories(kHostVst2 + "granted");
  ASSERT_EQ(::chmod((kHostVst2 + "granted").c_str(), 0775), 0);
  grantWriteByAcl(kHostVst2 + "granted", other);
  fs::create_directories(kHostVst2 + "theirs");
  ASSERT_EQ(::chown((kHostVst2 + "theirs").c_str(), other.uid, other.uid), 0);
  const std::string launched = "/tmp/launcher-ran";
  const std::string launcher = test::markingLauncher(launched);

  struct Case {
    std::string folder;
    std::string message;
  };
  const Case cases[] = {
      {"relative/vst", "Absolute path required, got: '\"relative/vst\"'. Please check installation folders."},
      {kHostVst2 + "granted/Studio",
       "Cannot change '" + kHostVst2 + "granted/Studio': " + notRootsAlone(kHostVst2 + "granted")},
      {kHostVst2 + "theirs/Studio", "Cannot change '" + kHostVst2 + "theirs/Studio': it belongs to another account."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    machine->server().clearRequests();
    const test::ProgramResult result =
        machine->run(account, test::unattendedRun("install", "Echo Lane", {"--vst2Path", c.folder}),
                     {"CORVALYNTH_ELEVATION_LAUNCHER=" + launcher});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    for (const test::RequestRecord& request : machine->server().requests()) {
      EXPECT_FALSE(request.path.ends_with(".zip")) << request.path << " was fetched";
    }
    EXPECT_FALSE(fs::exists(launched));
  }
}

}  // namespace
}  // namespace corvalynth::rootwalk
