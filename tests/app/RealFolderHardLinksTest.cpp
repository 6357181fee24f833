// Second names of root's files and links at the program's names in the
// shared folders, and a staging name another account keeps taking, on the
// real folders (see RealMachine.h). The second account never ran the
// installer with rights; the kernel lets it make a hard link of any file it
// may read and write, root's 0666 factory presets among them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <string>
#include <vector>

#include "tests/app/NameTaker.h"
#include "tests/app/ProgramRunner.h"
#include "tests/app/RealMachine.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"

namespace corvalynth::hardlinks {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

const std::string& kData = test::kRealDataFolder;
const std::string kDataFolder = kData.substr(0, kData.size() - 1);
const std::string kPluginPresets = kData + "presets/echolane";
const std::string kFactoryPresets = kPluginPresets + "/Factory Presets";
const std::string kCore = kData + "Driftcell.core";
const std::string kCoreProgram = kCore + "/Contents/MacOS/Driftcell";
const std::vector<std::string> kInstall = test::unattendedRun("install", "Echo Lane");

// What a taker runs (keepTaking): a hard link of `source` at the name
// whenever nothing stands there; "took" once it made the first.
std::string linkingAgainAndAgain(const std::string& source) {
  return "my $took; while (1) { print \"took\\n\" if link(\"" + source + "\", \"$ARGV[0]/$ARGV[1]\") && !$took++; }";
}

// Every element of `path` from the data folder down is root's.
void expectRootsAllTheWay(const std::string& path) {
  for (fs::path step(path); step.string().size() >= kData.size(); step = step.parent_path()) {
    const auto ownership = test::ownershipOf(step.string());
    ASSERT_TRUE(ownership) << step;
    EXPECT_EQ(ownership->owner, 0u) << step;
  }
}

// The second account keeps a second name of root's factory preset "Init"
// (0666) in a presets folder of its own beside the factory presets, so that
// it outlives their reinstall; its path.
std::string heldRootsPreset() {
  const std::string held = kPluginPresets + "/Held";
  const auto init = test::ownershipOf(kFactoryPresets + "/Init.cvlpreset");
  EXPECT_TRUE(init && init->owner == 0 && init->mode == 0666u);
  test::runAs(test::secondMusician(),
              "mkdir -m 0755 " + held + " && ln \"" + kFactoryPresets + "/Init.cvlpreset\" " + held + "/Init");
  return held + "/Init";
}

// While the second account keeps putting a second name of root's 0666
// factory preset at the plug-in's factory presets and at the core's name in
// the data folder (both folders take every account's names), having put it
// there before the run, root's and the first account's installs end with 0:
// the factory presets and the core are root's all the way, nothing is left
// aside of the core, and nothing is written through the second name. The
// one found at the factory presets went aside, unentered; the one at the
// core's name may instead be renamed unread to the core's ".replaced" name
// and removed there, or go aside when the second account takes the name
// again between the run's two moves: which of the two is the timing's.
TEST_F(RealFolders, ASecondNameOfRootsFileAtTheProgramsNamesStopsNoInstall) {
  // Installed, then opened to every account by root's next start.
  for (int run = 0; run < 2; ++run) {
    const test::ProgramResult installed = machine->run(test::rootAccount(), kInstall);
    ASSERT_EQ(installed.exitCode, 0) << installed.output << machine->log();
  }
  const std::string held = heldRootsPreset();
  const std::string script = linkingAgainAndAgain(held);
  const std::string heldContent = test::readFile(held);
  struct Case {
    std::string folder;
    const char* name;
    std::string installed;  // a file of what the install puts at the name
    bool setAside;          // the second name found there surely goes aside
  };
  const Case cases[] = {
      {kPluginPresets, "Factory Presets", kFactoryPresets + "/Bass/Deep Sub.cvlpreset", true},
      {kDataFolder, "Driftcell.core", kCoreProgram, false},
  };
  for (const Case& c : cases) {
    for (const test::Account* account : {&test::rootAccount(), &test::musician()}) {
      SCOPED_TRACE(std::string(c.name) + ", " + account->name);
      // What stands at the name gone, so that the second account takes it
      // first; the install puts it anew.
      fs::remove_all(c.folder + "/" + c.name);
      const std::size_t asideBefore = test::foreignAsidesOf(c.folder, c.name).size();

      const test::ProgramResult result =
          test::runWhileTaken(*machine, *account, kInstall, {script.c_str(), c.folder, c.name});
      EXPECT_EQ(result.exitCode, 0) << result.output << machine->log();
      expectRootsAllTheWay(c.installed);
      EXPECT_FALSE(fs::exists(fs::symlink_status(kData + ".Driftcell.core.replaced")));
      if (c.setAside) {
        EXPECT_GT(test::foreignAsidesOf(c.folder, c.name).size(), asideBefore) << machine->log();
      }
      EXPECT_EQ(test::readFile(held), heldContent);
      const auto heldOwnership = test::ownershipOf(held);
      EXPECT_TRUE(heldOwnership && heldOwnership->owner == 0 && heldOwnership->mode == 0666u);
    }
  }
}

// A machine with fs.protected_hardlinks=0 lets an account make a second name
// of root's symbolic link. The setting is the machine's, not the
// namespace's, so a process of root's stands in for the second account and
// keeps putting a second name of root's link to "/etc/cron.d" at the
// factory presets: root's and the first account's installs end with 0, with
// the factory presets root's, and nothing goes into "/etc/cron.d". Each run
// meets the link: the start removes it (root's) or says it cannot (the first
// account's), and the install sets aside what stands there (where the other
// process got there again in time, which a busy machine does not promise).
TEST_F(RealFolders, ASecondNameOfRootsLinkAtTheFactoryPresetsIsNeverFollowed) {
  const test::ProgramResult installed = machine->run(test::rootAccount(), kInstall);
  ASSERT_EQ(installed.exitCode, 0) << installed.output << machine->log();
  const std::string cronFolder = "/etc/cron.d";
  fs::create_directories(cronFolder);
  const std::string link = "/opt/tools/jobs";  // on the data folder's file system
  fs::create_directories("/opt/tools");
  fs::create_symlink(cronFolder, link);
  const std::string script = linkingAgainAndAgain(link);
  for (const test::Account* account : {&test::rootAccount(), &test::musician()}) {
    SCOPED_TRACE(account->name);
    fs::remove_all(kFactoryPresets);
    ASSERT_EQ(::link(link.c_str(), kFactoryPresets.c_str()), 0);

    const auto linksMet = [&] {
      const std::string log = machine->log();
      return test::countOf(log, "a link that another account put in the shared folder: " + kFactoryPresets);
    };
    const std::size_t metBefore = linksMet();
    const auto taker = test::keepTaking(test::rootAccount(), script.c_str(), kPluginPresets, "Factory Presets");
    const test::ProgramResult result = machine->run(*account, kInstall);
    taker->terminate();
    EXPECT_EQ(result.exitCode, 0) << result.output << machine->log();
    for (const char* preset : {"Init.cvlpreset", "Bass"}) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(cronFolder + "/" + preset))) << preset;
    }
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(kFactoryPresets)));
    expectRootsAllTheWay(kFactoryPresets + "/Init.cvlpreset");
    EXPECT_GT(linksMet(), metBefore) << machine->log();
  }
}

// The second account (never approved) hard-links each of root's 0666
// factory presets into a folder of its own beside them. A second name of a
// data file changes nothing of what the presets hold (their content, mode
// and owner): the first account's next unattended install of the plug-in it
// has ends with 0, asks for no rights, and the presets stay the very files
// they were.
TEST_F(RealFolders, SecondNamesOfTheFactoryPresetsAskForNoRights) {
  for (int run = 0; run < 2; ++run) {
    const test::ProgramResult installed = machine->run(test::rootAccount(), kInstall);
    ASSERT_EQ(installed.exitCode, 0) << installed.output << machine->log();
  }
  const test::ProgramResult own = machine->run(test::musician(), kInstall);
  ASSERT_EQ(own.exitCode, 0) << own.output << machine->log();
  const std::vector<std::string> presets = test::entriesBelow(kFactoryPresets);
  const ino_t init = test::inodeOf(kFactoryPresets + "/Init.cvlpreset");
  const std::string linked = kPluginPresets + "/Linked";
  test::runAs(test::secondMusician(), "mkdir -m 0755 " + linked);
  for (fs::recursive_directory_iterator it(kFactoryPresets), end; it != end; ++it) {
    if (it->path().extension() != ".cvlpreset") continue;
    const std::string relative = it->path().string().substr(kFactoryPresets.size());
    test::runAs(test::secondMusician(), "mkdir -p \"" + fs::path(linked + relative).parent_path().string() +
                                            "\" && ln \"" + it->path().string() + "\" \"" + linked + relative + "\"");
  }
  ASSERT_TRUE(fs::exists(kPluginPresets + "/Linked/Init.cvlpreset"));
  const std::size_t asked = machine->elevationRequests().size();

  const test::ProgramResult again = machine->run(test::musician(), kInstall);
  EXPECT_EQ(again.exitCode, 0) << again.output << machine->log();
  EXPECT_EQ(machine->elevationRequests().size(), asked) << again.output << machine->log();
  EXPECT_EQ(test::entriesBelow(kFactoryPresets), presets);
  EXPECT_EQ(test::inodeOf(kFactoryPresets + "/Init.cvlpreset"), init);
}

// Root's link at `path` to the folder `target` (made, root's, 0755), given
// a second name beside it as an ostree checkout or a `cp -al` copy gives
// one: a hard link of the link itself.
void linkWithSecondName(const std::string& path, const std::string& target) {
  fs::create_directories(target);
  fs::create_symlink(target, path);
  const std::string second = fs::path(path).parent_path().string() + "/.second-" + fs::path(path).filename().string();
  ASSERT_EQ(::link(path.c_str(), second.c_str()), 0) << path;
}

// An ostree checkout lays out "/opt" and "/usr/local" as root's links into
// "/var" and hard-links those links, so that each has a second name (a `cp
// -al` copy of "/usr/local" does the same). Here the hosts' VST3 folder,
// which holds the default plug-in folder, is such a link (the folders above
// it are the namespace's mounts), named twice in root's own
// "/usr/local/lib": nobody but root could have named it there, and root's
// and the first account's installs end with 0 through it.
// Once "/usr/local/lib" is root's sticky folder, where every account may
// add names, such a link may be another account's doing: the install is
// refused, saying so, and puts nothing there.
TEST_F(RealFolders, RootsLinksWithSecondNamesInRootsOwnFoldersAreFollowed) {
  const std::string installed = "/var/usrlocal/lib/vst3/Corvalynth";
  linkWithSecondName("/usr/local/lib/vst3", "/var/usrlocal/lib/vst3");
  for (const test::Account* account : {&test::rootAccount(), &test::musician()}) {
    SCOPED_TRACE(account->name);
    fs::remove_all(installed);
    const test::ProgramResult result = machine->run(*account, kInstall);
    EXPECT_EQ(result.exitCode, 0) << result.output << machine->log();
    EXPECT_TRUE(fs::is_directory(installed + "/EchoLane.vst3/Contents")) << result.output;
    expectRootsAllTheWay(kFactoryPresets + "/Init.cvlpreset");
  }

  ASSERT_EQ(::chmod("/usr/local/lib", 01777), 0);
  for (const test::Account* account : {&test::rootAccount(), &test::musician()}) {
    SCOPED_TRACE(account->name);
    fs::remove_all(installed);
    const test::ProgramResult refused = machine->run(*account, kInstall);
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(refused.output.find("has a second name (a hard link), which another account may have made."),
              std::string::npos)
        << refused.output << machine->log();
    EXPECT_FALSE(fs::exists(installed + "/EchoLane.vst3"));
  }
}

// The catalogue's core packages, replaced by packages without the core's
// bundle until the object goes (the catalogue is served to every later case
// of this process).
class BrokenCorePackages {
 public:
  BrokenCorePackages() {
    for (fs::directory_iterator it(test::RealMachine::documentRoot() + "/files/releases"), end; it != end; ++it) {
      const std::string name = it->path().filename().string();
      if (name.rfind("Driftcell-", 0) != 0 || it->path().extension() != ".zip") continue;
      const std::string package = it->path().string();
      originals_.push_back({package, test::readFile(package)});
      fs::remove(package);
      std::string output;
      EXPECT_EQ(test::runProgram({test::pythonInterpreter(), "-c",
                                  "import sys, zipfile\n"
                                  "with zipfile.ZipFile(sys.argv[1], 'w') as archive:\n"
                                  "    archive.writestr('Driftcell/ReadMe.txt', b'no bundle')\n",
                                  package},
                                 &output),
                0)
          << output;
    }
    EXPECT_FALSE(originals_.empty());
  }
  ~BrokenCorePackages() {
    for (const auto& [path, content] : originals_) test::writeFile(path, content);
  }
  BrokenCorePackages(const BrokenCorePackages&) = delete;
  BrokenCorePackages& operator=(const BrokenCorePackages&) = delete;

 private:
  std::vector<std::pair<std::string, std::string>> originals_;
};

// The core's package lacks the core's bundle (a broken package) while the
// second account keeps a folder of its own at the core's staging name: root's
// and the first account's installs end with 1 and say that the package is
// damaged, and the installed core stays, root's, as it was; the second
// account's folder is never put in its place.
TEST_F(RealFolders, ABrokenCorePackagePutsNothingInTheCoresPlace) {
  const test::ProgramResult installed = machine->run(test::rootAccount(), kInstall);
  ASSERT_EQ(installed.exitCode, 0) << installed.output << machine->log();
  const std::string program = test::readFile(kCoreProgram);
  const ino_t core = test::inodeOf(kCore);
  const BrokenCorePackages broken;
  const std::string damaged = "is damaged: it holds no 'Driftcell.core'.";
  for (const test::Account* account : {&test::rootAccount(), &test::musician()}) {
    SCOPED_TRACE(account->name);
    fs::remove_all(account->home + "/.cache/corvalynth/downloads");  // fetched anew
    const std::size_t toldBefore = test::countOf(machine->log(), damaged);

    const auto taker = test::keepTaking(test::secondMusician(), test::kTakeWithEmptyFolders, kDataFolder,
                                        ".Driftcell.core.installing");
    const test::ProgramResult result = machine->run(*account, kInstall);
    taker->terminate();
    EXPECT_EQ(result.exitCode, 1) << result.output << machine->log();
    EXPECT_GT(test::countOf(machine->log(), damaged), toldBefore) << machine->log();
    EXPECT_EQ(test::inodeOf(kCore), core);
    EXPECT_EQ(test::readFile(kCoreProgram), program);
    expectRootsAllTheWay(kCoreProgram);
  }
}

}  // namespace
}  // namespace corvalynth::hardlinks
