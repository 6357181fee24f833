// The installer's own copy in the data folder, made and kept current by the
// self-update of ordinary accounts on the real folders (see RealMachine.h).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>
#include <functional>
#include <set>

#include "foundation/files/BundleInfo.h"
#include "tests/app/RealMachine.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempRoot.h"

namespace corvalynth::selfcopy {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

const std::string& kData = test::kRealDataFolder;
const std::string kCopy = kData + "Corvalynth Installer.app";
constexpr char kPackage[] = "files/Corvalynth Installer.zip";

// What a start of `account` relaunched: the installer package's stand-in
// executable appends its version and arguments to this file in the account's
// home.
std::string launchLogOf(const test::Account& account) {
  return account.home + "/launches.txt";
}

// An interactive start with the self-update. No display: the relaunched copy
// is the package's stand-in, which records its launch and ends.
test::ProgramResult start(const test::RealMachine& machine, const test::Account& account,
                          const std::vector<std::string>& environment = {}) {
  std::vector<std::string> extra{"CORVALYNTH_LAUNCH_LOG=" + launchLogOf(account)};
  extra.insert(extra.end(), environment.begin(), environment.end());
  return machine.run(account, {}, extra);
}

// The copy, and every folder and the executable in it, is root's and no
// other account may change it.
void expectRootsCopy(PackedVersion version) {
  EXPECT_EQ(readBundleInfo(kCopy).version, version);
  for (const std::string& path : {kCopy, kCopy + "/Contents", kCopy + "/Contents/MacOS",
                                  kCopy + "/Contents/MacOS/Corvalynth Installer"}) {
    const auto ownership = test::ownershipOf(path);
    ASSERT_TRUE(ownership) << path;
    EXPECT_EQ(ownership->owner, 0u) << path;
    EXPECT_EQ(ownership->mode & 022, 0u) << path;
  }
}

// The entries of the data folder (at any depth, not entering other
// accounts' folders) that belong to `account`, but for those every account
// shares.
std::vector<std::string> entriesOf(const test::Account& account) {
  const std::set<std::string> shared{"corvaLynth.log", "affiliate", "presets"};
  std::vector<std::string> found;
  boost::system::error_code error;
  for (fs::recursive_directory_iterator it(kData, error), end; !error && it != end; it.increment(error)) {
    const std::string relative = fs::relative(it->path(), kData).string();
    if (shared.count(relative.substr(0, relative.find('/')))) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) == 0 && info.st_uid == account.uid) found.push_back(relative);
  }
  return found;
}

// An elevation launcher that records that it was asked and refuses.
std::string recordingRefusingLauncher() {
  const std::string path = "/tmp/refusing-launcher";
  test::writeFile(path, "#!/bin/sh\necho asked >> /tmp/launcher-asked\nexit 126\n");
  EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
  return path;
}

// The first start of the first account makes root's copy; the second
// account's starts trust it, ask for no rights while it is current, fetch the
// unchanged package only once into their own cache, leave nothing of theirs
// in the data folder, and install and run a newer package as root's copy.
TEST_F(RealFolders, TheInstallersCopyIsRootsAndServesEveryAccount) {
  test::ScopedEnvironment noDisplay("DISPLAY", nullptr);
  const test::Account& first = test::musician();
  const test::Account& second = test::secondMusician();

  test::ProgramResult result = start(*machine, first);
  ASSERT_EQ(result.exitCode, 2) << result.output << machine->log();
  expectRootsCopy(0x020300);
  EXPECT_EQ(test::readFile(launchLogOf(first)), "2.3.0\t--skipUpdate\n") << machine->log();

  const std::string refusing = recordingRefusingLauncher();
  machine->server().clearRequests();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("the second account's start " + std::to_string(round + 1));
    result = start(*machine, second, {"CORVALYNTH_ELEVATION_LAUNCHER=" + refusing});
    EXPECT_EQ(result.exitCode, 2) << result.output << machine->log();
    EXPECT_FALSE(fs::exists("/tmp/launcher-asked")) << "a start with nothing to change needs no rights";
  }
  EXPECT_EQ(test::readFile(launchLogOf(second)), "2.3.0\t--skipUpdate\n2.3.0\t--skipUpdate\n") << machine->log();
  std::vector<int> statuses;
  for (const auto& request : machine->server().requestsFor(kPackage)) statuses.push_back(request.status);
  EXPECT_EQ(statuses, (std::vector<int>{200, 304})) << "the unchanged package is fetched once";
  const std::string cached = second.home + "/.cache/corvalynth/installer.update";
  for (const std::string& file : {cached, cached + ".meta"}) {
    const auto ownership = test::ownershipOf(file);
    ASSERT_TRUE(ownership) << file;
    EXPECT_EQ(ownership->owner, second.uid) << file;
  }
  EXPECT_EQ(entriesOf(second), std::vector<std::string>{});
  EXPECT_EQ(machine->log().find("could be changed by another account"), std::string::npos) << machine->log();
  expectRootsCopy(0x020300);

  // The server's files serve every test of this process: the package goes back after this one.
  const test::ScopedRestore demoPackage(
      [] { test::buildInstallerPackage(test::RealMachine::documentRoot(), "2.3.0"); });
  test::buildInstallerPackage(test::RealMachine::documentRoot(), "2.4.0");
  result = start(*machine, second);
  ASSERT_EQ(result.exitCode, 2) << result.output << machine->log();
  expectRootsCopy(0x020400);
  EXPECT_EQ(test::readFile(launchLogOf(second)), "2.3.0\t--skipUpdate\n2.3.0\t--skipUpdate\n2.4.0\t--skipUpdate\n")
      << machine->log();
  EXPECT_EQ(entriesOf(second), std::vector<std::string>{});
  EXPECT_EQ(test::ownershipOf(kData + "installer.old")->owner, 0u);
  EXPECT_EQ(machine->log().find("could be changed by another account"), std::string::npos) << machine->log();

  // The first account's next start runs the newer copy and asks for nothing.
  result = start(*machine, first, {"CORVALYNTH_ELEVATION_LAUNCHER=" + refusing});
  EXPECT_EQ(result.exitCode, 2) << result.output << machine->log();
  EXPECT_EQ(test::readFile(launchLogOf(first)), "2.3.0\t--skipUpdate\n2.4.0\t--skipUpdate\n") << machine->log();
  EXPECT_FALSE(fs::exists("/tmp/launcher-asked"));

  // A run killed between the two moves of a swap left root's old copy aside
  // and none in place: the next start puts it back through the privileged
  // copy, and updates it.
  fs::remove_all(kCopy);
  result = start(*machine, first);
  EXPECT_EQ(result.exitCode, 2) << result.output << machine->log();
  EXPECT_NE(machine->log().find("Found no installer copy; putting back the old installer " + kData + "installer.old"),
            std::string::npos)
      << machine->log();
  expectRootsCopy(0x020400);
  EXPECT_EQ(readBundleInfo(kData + "installer.old").version, 0x020300u);
}

// Without a package to install, an account's start copies its own bundle,
// one that root's group may change here, into the data folder: the copy is
// root's all the same, and nobody but root may change it.
TEST_F(RealFolders, AnAccountCopyingItselfMakesRootsCopy) {
  machine->server().script(kPackage, R"({"status": 404})");
  const std::string bundle = "/opt/builds/Corvalynth Installer.app";
  test::copyBundle(test::RealMachine::bundle(), bundle);
  ASSERT_EQ(::system(("chmod -R g+w '" + bundle + "'").c_str()), 0);
  const std::vector<std::string> command =
      machine->commandAs(test::musician(), test::bundleExecutable(bundle), {"--quiet", "install"});
  const test::ProgramResult result = test::runInstallerProgram(command.front(), {command.begin() + 1, command.end()});
  ASSERT_EQ(result.exitCode, 2) << result.output << machine->log();
  EXPECT_NE(machine->log().find("Updating installer from this version"), std::string::npos) << machine->log();
  expectRootsCopy(0x020300);
  EXPECT_EQ(test::ownershipOf(kCopy + "/Contents/Resources/EULA.txt")->mode & 022, 0u);
  EXPECT_FALSE(fs::exists(test::musician().home + "/.cache/corvalynth/installer-copy"));
  EXPECT_EQ(entriesOf(test::musician()), std::vector<std::string>{});
}

// A copy that an earlier build made as the first account (with the package
// files it downloaded into the data folder) is not trusted, by that account
// or another: it goes aside whole, as "installer.old", and root's copy takes
// its place.
TEST_F(RealFolders, AnAccountsCopyFromAnEarlierBuildIsReplacedByRoots) {
  test::ScopedEnvironment noDisplay("DISPLAY", nullptr);
  const test::Account& owner = test::musician();
  for (const test::Account* account : {&test::secondMusician(), &owner}) {
    SCOPED_TRACE(account->name);
    for (const std::string& left : {kCopy, kData + "installer.old"}) fs::remove_all(left);
    test::copyBundle(test::RealMachine::bundle(), kCopy);
    test::writeFile(kCopy + "/Contents/Resources/planted.txt", "the first account's");
    for (const char* name : {"installer.update", "installer.update.meta", "installer.update.part"}) {
      test::writeFile(kData + name, name);
    }
    ASSERT_EQ(::system(("chown -R " + std::to_string(owner.uid) + " '" + kCopy + "' " + kData + "installer.update*")
                           .c_str()),
              0);

    const test::ProgramResult result = start(*machine, *account);
    ASSERT_EQ(result.exitCode, 2) << result.output << machine->log();
    expectRootsCopy(0x020300);
    EXPECT_FALSE(fs::exists(kCopy + "/Contents/Resources/planted.txt"));
    EXPECT_EQ(test::readFile(kData + "installer.old/Contents/Resources/planted.txt"), "the first account's")
        << machine->log();
    EXPECT_EQ(test::readFile(launchLogOf(*account)), "2.3.0\t--skipUpdate\n") << machine->log();
    EXPECT_EQ(machine->log().find("could be changed by another account"), std::string::npos) << machine->log();
    // The package files are the owner's to remove; another account leaves them.
    EXPECT_EQ(fs::exists(kData + "installer.update.meta"), account != &owner);
  }
}

// An ordinary account's start that would put its copy in the data folder,
// where there is none or one it cannot vouch for, goes on without one when
// the administrator dismisses the prompt, and says so.
TEST_F(RealFolders, AStartWhosePromptIsDismissedSaysWhyItGoesOnWithoutTheCopy) {
  // Root's run makes the data folder as every account finds it.
  ASSERT_EQ(machine->run(test::rootAccount(), test::unattendedRun("uninstall", "Echo Lane")).exitCode, 0)
      << machine->log();
  const std::string dismissing = test::dismissingLauncher();
  const std::string because = ": administrator rights are needed, and the password prompt was dismissed.\n";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string why;
  };
  const Case cases[] = {
      {"no copy", [] {}, "there is none, and this program could not put one there" + because},
      {"an older copy",
       [] {
         test::copyBundle(test::RealMachine::bundle(), kCopy);
         const std::string plist = test::readFile(kCopy + "/Contents/Info.plist");
         test::writeFile(kCopy + "/Contents/Info.plist", std::string(plist).replace(plist.find("2.3.0"), 5, "2.2.0"));
       },
       "it is neither what this account's installer package holds nor this program, and this program could not "
       "replace it" +
           because},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    const test::ProgramResult result = machine->run(test::musician(), {"--quiet", "install", "--plugins", "Echo Lane"},
                                                    {"CORVALYNTH_ELEVATION_LAUNCHER=" + dismissing});
    EXPECT_NE(result.exitCode, 2) << "the run went on" << result.output;
    EXPECT_NE(machine->log().find("Going on without starting the installer's copy " + kCopy + ": " + c.why),
              std::string::npos)
        << machine->log();
  }
}

}  // namespace
}  // namespace corvalynth::selfcopy
