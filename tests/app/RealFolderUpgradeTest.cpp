// What an earlier version, a killed run or a first set-up leaves on the real
// folders (see RealMachine.h), as the next runs meet it: factory presets an
// earlier version opened with 0777, unpack folders of runs that were killed,
// a data folder made by hand, and a second name of the log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/ProgramRunner.h"
#include "tests/app/RealMachine.h"
#include "tests/app/SyscallTrace.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace upgrade {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

const std::string kFactoryPresets = test::kRealDataFolder + "presets/echolane/Factory Presets";
const std::string kLog = test::kRealDataFolder + "corvaLynth.log";
const std::string kLogNotice = "Not writing to the log file '" + kLog + "': ";

// The regular files below a folder.
std::vector<std::string> filesBelow(const std::string& folder) {
  std::vector<std::string> files;
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
    if (fs::is_regular_file(it->symlink_status())) files.push_back(it->path().string());
  }
  return files;
}

void expectModesBelow(const std::string& folder, unsigned mode) {
  const std::vector<std::string> files = filesBelow(folder);
  EXPECT_FALSE(files.empty()) << folder;
  for (const std::string& file : files) {
    const auto ownership = test::ownershipOf(file);
    ASSERT_TRUE(ownership) << file;
    EXPECT_EQ(ownership->owner, 0u) << file;
    EXPECT_EQ(ownership->mode, mode) << file;
  }
}

// Opens every factory preset file with all of 0777, as earlier versions'
// starts did; the machine then has no marker that this version mended them.
void widenAsAnEarlierVersion() {
  for (const std::string& file : filesBelow(kFactoryPresets)) ASSERT_EQ(::chmod(file.c_str(), 0777), 0) << file;
  fs::remove(test::kRealDataFolder + ".presets-mended");
}

// The id of a process that has ended (a child, reaped).
pid_t endedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return child;
}

// An unpack folder as a run that was killed leaves it: ".tmp-<pid>-<hex>",
// 0700, with something unpacked in it, of `owner`, last changed `age` ago.
std::string plantUnpackFolder(const std::string& folder, pid_t pid, const std::string& digits, uid_t owner,
                              std::chrono::seconds age = std::chrono::hours(2)) {
  const std::string path = folder + "/.tmp-" + std::to_string(pid) + "-" + digits;
  test::writeFile(path + "/Contents/x86_64-linux/Plugin.so", "half");
  EXPECT_EQ(::chmod(path.c_str(), 0700), 0);
  const std::string id = std::to_string(owner);
  const std::string ago = std::to_string(age.count()) + " seconds ago";
  EXPECT_EQ(::system(("chown -R " + id + ":" + id + " '" + path + "' && touch -h -d '" + ago + "' '" + path + "'").c_str()),
            0);
  return path;
}

// After an upgrade from a version whose starts opened the factory presets
// with 0777, they still count as intact: an account's unattended install of
// the plug-in it has asks for no rights and ends well, the presets kept.
// Root's run, and the privileged copy whenever it runs, narrow them to 0666.
TEST_F(RealFolders, FactoryPresetsAnEarlierVersionLeftOpenStayIntact) {
  const test::Account& account = test::musician();
  const test::ProgramResult install = machine->run(test::rootAccount(), test::unattendedRun("install", "Echo Lane"));
  ASSERT_EQ(install.exitCode, 0) << install.output << machine->log();
  widenAsAnEarlierVersion();
  const test::HeldFile kept(kFactoryPresets + "/Bass/Deep Sub.cvlpreset");

  const std::string marker = "/tmp/launcher-ran";
  const test::ProgramResult rerun = machine->run(account, test::unattendedRun("install", "Echo Lane"),
                                                 {"CORVALYNTH_ELEVATION_LAUNCHER=" + test::markingLauncher(marker)});
  EXPECT_EQ(rerun.exitCode, 0) << rerun.output << machine->log();
  EXPECT_FALSE(fs::exists(marker)) << "the account's run asked for rights";
  EXPECT_TRUE(kept.stillAtItsPath());
  expectModesBelow(kFactoryPresets, 0777);  // the account's own run changes nothing of root's

  const test::ProgramResult rootsRun = machine->run(test::rootAccount(), test::unattendedRun("install", "Echo Lane"));
  EXPECT_EQ(rootsRun.exitCode, 0) << rootsRun.output << machine->log();
  EXPECT_TRUE(kept.stillAtItsPath());
  expectModesBelow(kFactoryPresets, 0666);

  // The copy an approved account starts for anything else.
  widenAsAnEarlierVersion();
  const auto replies = machine->sendToPrivilegedCopy(account, {{"create", test::kRealDataFolder + "presets"}});
  EXPECT_TRUE(replies.front().success) << replies.front().message;
  EXPECT_TRUE(kept.stillAtItsPath());
  expectModesBelow(kFactoryPresets, 0666);
}

// The marker that spares later starts the narrowing counts only as root
// writes it: root's file, of this version, that nobody else may change.
// Another account's marker, one of another version and one others may
// write stop nothing: the privileged copy's start narrows the factory
// presets and writes root's marker in its place.
TEST_F(RealFolders, OnlyRootsMarkerOfThisVersionSparesTheNarrowing) {
  const test::Account& other = test::secondMusician();
  const std::string marker = test::kRealDataFolder + ".presets-mended";
  ASSERT_EQ(machine->run(test::rootAccount(), test::unattendedRun("install", "Echo Lane")).exitCode, 0)
      << machine->log();
  const std::string version = test::readFile(marker);
  ASSERT_FALSE(version.empty());
  struct Marker {
    const char* what;
    std::string plant;  // run as root
  } markers[] = {
      {"another account's", "printf %s '" + version + "' > " + marker + " && chown " + std::to_string(other.uid) +
                                " " + marker + " && chmod 0644 " + marker},
      {"another version's", "printf %s '0.0.1' > " + marker + " && chmod 0644 " + marker},
      {"one others may write", "printf %s '" + version + "' > " + marker + " && chmod 0666 " + marker},
      {"one its group may write", "printf %s '" + version + "' > " + marker + " && chmod 0664 " + marker},
  };
  for (const Marker& m : markers) {
    SCOPED_TRACE(m.what);
    widenAsAnEarlierVersion();
    ASSERT_EQ(::system(m.plant.c_str()), 0) << m.plant;
    const auto replies =
        machine->sendToPrivilegedCopy(test::musician(), {{"create", test::kRealDataFolder + "presets"}});
    EXPECT_TRUE(replies.front().success) << replies.front().message;
    expectModesBelow(kFactoryPresets, 0666);
    const auto written = test::ownershipOf(marker);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->owner, 0u);
    EXPECT_EQ(written->mode & 022, 0u);
    EXPECT_EQ(test::readFile(marker), version);
  }
}

// A run killed while it unpacked leaves its private folder beside the
// plug-in's bundle and beside the factory presets. The next run that works
// there removes it, with what it holds, once its process is gone and it has
// not changed for an hour; one whose process still runs, one that changed a
// minute ago (its run may go on in another PID namespace that shares the
// folder, a container, where the number names another process), and one of
// another account's, stay.
TEST_F(RealFolders, UnpackFoldersOfKilledRunsGoWithTheNextRunThere) {
  const test::Account& other = test::secondMusician();
  ASSERT_EQ(machine->run(test::rootAccount(), test::unattendedRun("install", "Echo Lane")).exitCode, 0)
      << machine->log();
  ASSERT_EQ(machine->run(test::rootAccount(), test::unattendedRun("uninstall", "Echo Lane")).exitCode, 0)
      << machine->log();
  const pid_t ended = endedProcess();
  const std::string pluginFolder = test::kRealVst3Folder;
  const std::string presetsFolder = test::kRealDataFolder + "presets/echolane";
  ASSERT_TRUE(fs::is_directory(pluginFolder));
  ASSERT_TRUE(fs::is_directory(presetsFolder));
  const std::vector<std::string> gone = {plantUnpackFolder(pluginFolder, ended, "0123456789abcdef", 0),
                                         plantUnpackFolder(presetsFolder, ended, "00aa11bb22cc33dd", 0)};
  const std::vector<std::string> staying = {
      plantUnpackFolder(pluginFolder, ::getpid(), "fedcba9876543210", 0),  // a live process's
      plantUnpackFolder(pluginFolder, ended, "0f1e2d3c4b5a6978", other.uid),
      plantUnpackFolder(presetsFolder, ended, "99887766554433ff", other.uid),
      plantUnpackFolder(pluginFolder, ended, "a1a2a3a4a5a6a7a8", 0, std::chrono::minutes(1)),
      plantUnpackFolder(presetsFolder, ended, "b1b2b3b4b5b6b7b8", 0, std::chrono::minutes(1)),
  };

  for (const test::Account* account : {&test::musician(), &test::rootAccount()}) {
    SCOPED_TRACE(account->name);
    const test::ProgramResult result = machine->run(*account, test::unattendedRun("install", "Echo Lane"));
    EXPECT_EQ(result.exitCode, 0) << result.output << machine->log();
    EXPECT_TRUE(fs::exists(pluginFolder + "EchoLane.vst3"));
    for (const std::string& path : gone) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path << machine->log();
    for (const std::string& path : staying) {
      EXPECT_TRUE(fs::is_regular_file(path + "/Contents/x86_64-linux/Plugin.so")) << path;
    }
    EXPECT_EQ(test::ownershipOf(staying[1])->owner, other.uid);
    ASSERT_EQ(machine->run(test::rootAccount(), test::unattendedRun("uninstall", "Echo Lane")).exitCode, 0);
  }
}

// Other programs work in the plug-in folders an account shares with them,
// such as "~/.vst3": what they leave at a name that only looks like the
// program's own (".tmp-31999-1") stays whatever its age, and so does an
// unpack folder of the program's whose run still holds it (seen from here,
// its process is gone: it runs in another PID namespace). An unpack folder
// of a process that is gone, unchanged for an hour and held by no run,
// goes with the account's next install there.
TEST_F(RealFolders, ATidyingLeavesOtherProgramsWorkAndHeldUnpackFolders) {
  const test::Account& account = test::musician();
  const std::string vst3 = account.home + "/.vst3";
  test::runAs(account, "mkdir -p \"" + vst3 + "\"");
  const pid_t ended = endedProcess();
  const std::string othersWork = vst3 + "/.tmp-31999-1";
  test::runAs(account, "set -- \"" + othersWork + "\"; mkdir \"$1\" && echo work > \"$1/part\" && "
                       "touch -d \"1 day ago\" \"$1\"");
  const std::string held = plantUnpackFolder(vst3, ended, "c1c2c3c4c5c6c7c8", account.uid);
  const std::string gone = plantUnpackFolder(vst3, ended, "d1d2d3d4d5d6d7d8", account.uid);
  // Held as the unpacking run holds its folder.
  test::ChildProcess holder({"/usr/bin/flock", "--exclusive", held, "/bin/sh", "-c", "echo held; exec sleep 600"},
                           true);
  ASSERT_EQ(holder.readLine(), std::optional<std::string>("held"));

  const test::ProgramResult result =
      machine->run(account, test::unattendedRun("install", "Echo Lane", {"--vst2Path", vst3}));
  EXPECT_EQ(result.exitCode, 0) << result.output << machine->log();
  EXPECT_TRUE(fs::exists(vst3 + "/EchoLane.vst"));
  EXPECT_EQ(test::readFile(othersWork + "/part"), "work\n");
  EXPECT_TRUE(fs::is_regular_file(held + "/Contents/x86_64-linux/Plugin.so"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << machine->log();
}

// Another account's folder below "presets", with whatever it holds, is not
// walked by root's start, and the presets an earlier version opened with
// 0777 are looked for once per version: the privileged copy's start after
// root's run lists neither that folder nor the factory presets.
TEST_F(RealFolders, StartsWalkNoOtherAccountsPresetsFolderAndMendOncePerVersion) {
  if (!fs::exists(test::kStrace)) GTEST_SKIP() << test::kStrace << " is missing";
  const std::string others = test::kRealDataFolder + "presets/echolane/Kept by another";
  ASSERT_EQ(machine->run(test::rootAccount(), test::unattendedRun("install", "Echo Lane")).exitCode, 0)
      << machine->log();
  test::runAs(test::secondMusician(), "set -- \"" + others + "\"; mkdir -m 0777 \"$1\" \"$1/inner\" && "
                                      "chmod 0777 \"$1/inner\" && echo mine > \"$1/inner/Warm.cvlpreset\"");
  const std::string output = "/tmp/listed-folders";
  const std::vector<std::string> traced{test::kStrace, "-f", "-qq", "-y", "-e", "trace=getdents64", "-o", output};
  const std::string noLeakCheck = "ASAN_OPTIONS=" + test::sanitizerOptionsUnderTracer();

  std::vector<std::string> arguments(traced.begin() + 1, traced.end());
  for (const std::string& word : machine->commandAs(test::rootAccount(), test::RealMachine::executable(),
                                                    test::unattendedRun("install", "Echo Lane"), {noLeakCheck})) {
    arguments.push_back(word);
  }
  EXPECT_EQ(test::runInstallerProgram(test::kStrace, arguments).exitCode, 0) << machine->log();
  const test::SyscallTrace rootsRun = test::SyscallTrace::read(output);
  ASSERT_TRUE(rootsRun.any("getdents64(")) << "traced";
  EXPECT_FALSE(rootsRun.any(others)) << "root's start listed another account's folder";

  const auto replies = machine->sendToPrivilegedCopy(test::musician(), {{"create", test::kRealDataFolder + "presets"}},
                                                     {}, traced);
  EXPECT_TRUE(replies.front().success) << replies.front().message;
  const test::SyscallTrace copysStart = test::SyscallTrace::read(output);
  ASSERT_TRUE(copysStart.any("getdents64(")) << "traced";
  EXPECT_FALSE(copysStart.any(others)) << "the copy listed another account's folder";
  EXPECT_FALSE(copysStart.any("Factory Presets")) << "the copy walked the factory presets again";
  EXPECT_EQ(test::readFile(others + "/inner/Warm.cvlpreset"), "mine\n");
}

// Another account's entries in the shared presets ("presets" and a
// plug-in's folder in it, which every account may write) cost root's start
// a look each, no more: root's run and the privileged copy, narrowing the
// presets an earlier version opened, neither open nor list another
// account's folder or file there, nor ask after the process a name of its
// that looks like the program's leftover names.
TEST_F(RealFolders, RootsStartsOpenNoneOfAnotherAccountsPresetsEntries) {
  if (!fs::exists(test::kStrace)) GTEST_SKIP() << test::kStrace << " is missing";
  ASSERT_EQ(machine->run(test::rootAccount(), test::unattendedRun("install", "Echo Lane")).exitCode, 0)
      << machine->log();
  const pid_t ended = endedProcess();
  const std::string leftover = ".tmp-" + std::to_string(ended) + "-";
  const std::vector<std::string> theirs{"Kept by them", leftover + "1a2b3c4d5e6f7a8b", leftover + "2a2b3c4d5e6f7a8b"};
  for (const std::string& folder : {test::kRealDataFolder + "presets", test::kRealDataFolder + "presets/echolane"}) {
    test::runAs(test::secondMusician(),
                "cd \"" + folder + "\" && set -- \"" + theirs[0] + "\" " + theirs[1] + " " + theirs[2] +
                    " && mkdir \"$1\" \"$2\" && echo mine > \"$1/Warm.cvlpreset\" && echo half > \"$2/part\" && "
                    "echo half > \"$3\" && touch -d \"1 day ago\" \"$2\" \"$3\"");
  }
  const std::string output = "/tmp/opened-entries";
  const std::vector<std::string> traced{test::kStrace, "-f", "-qq", "-y",
                                        "-e", "trace=open,openat,openat2,getdents64,kill", "-o", output};
  const auto expectNoneOpened = [&](const char* who) {
    const test::SyscallTrace trace = test::SyscallTrace::read(output);
    ASSERT_TRUE(trace.any("getdents64(")) << who << ": traced";
    for (const std::string& name : theirs) {
      for (const char* call : {"open(", "openat(", "openat2(", "getdents64("}) {
        EXPECT_EQ(trace.find({call, name}), std::string::npos) << who << " called " << call << " on " << name;
      }
    }
    EXPECT_FALSE(trace.any("kill(" + std::to_string(ended) + ",")) << who << " asked after another account's process";
  };

  widenAsAnEarlierVersion();
  std::vector<std::string> arguments(traced.begin() + 1, traced.end());
  for (const std::string& word :
       machine->commandAs(test::rootAccount(), test::RealMachine::executable(),
                          test::unattendedRun("install", "Echo Lane"),
                          {"ASAN_OPTIONS=" + test::sanitizerOptionsUnderTracer()})) {
    arguments.push_back(word);
  }
  EXPECT_EQ(test::runInstallerProgram(test::kStrace, arguments).exitCode, 0) << machine->log();
  expectNoneOpened("root's run");
  expectModesBelow(kFactoryPresets, 0666);

  widenAsAnEarlierVersion();
  const auto replies =
      machine->sendToPrivilegedCopy(test::musician(), {{"create", test::kRealDataFolder + "presets"}}, {}, traced);
  EXPECT_TRUE(replies.front().success) << replies.front().message;
  expectNoneOpened("the privileged copy");
  expectModesBelow(kFactoryPresets, 0666);
  EXPECT_EQ(test::readFile(test::kRealDataFolder + "presets/echolane/Kept by them/Warm.cvlpreset"), "mine\n");
}

// The data folder made by hand, as the README's set-up does: the account's
// first run cannot make the log itself, its privileged copy does, and the
// run writes it; it says nothing about the log. A run that writes no line to
// the log (its name taken by another account's folder, no process of root's
// to mend it) still says so, once.
TEST_F(RealFolders, ARunSaysItWritesNoLogOnlyWhenItWroteNone) {
  const test::Account& account = test::musician();
  fs::remove(kLog);
  ASSERT_EQ(::chmod(test::kRealDataFolder.c_str(), 0755), 0);  // "sudo mkdir -p /opt/corvalynth"

  const test::ProgramResult first = machine->run(account, test::unattendedRun("install", "Echo Lane"));
  EXPECT_EQ(first.exitCode, 0) << first.output << machine->log();
  EXPECT_EQ(first.output.find(kLogNotice), std::string::npos) << first.output;
  EXPECT_NE(machine->log().find("Command line: "), std::string::npos) << machine->log();

  fs::remove(kLog);
  test::runAs(test::secondMusician(), "mkdir " + kLog);
  const test::ProgramResult unwritten =
      machine->run(account, test::unattendedRun("install", "Echo Lane"),
                   {"CORVALYNTH_ELEVATION_LAUNCHER=" + test::dismissingLauncher()});
  EXPECT_EQ(unwritten.exitCode, 0) << unwritten.output;
  EXPECT_EQ(test::countOf(unwritten.output, kLogNotice + "something other than a file stands at its name.\n"), 1u)
      << unwritten.output;
  EXPECT_TRUE(fs::is_empty(kLog));
}

// Another account gives root's log a second name. Root's next run, and the
// copy of an approved account, set the log's entry aside and write a fresh
// log at its name; the other account's name is never written to.
TEST_F(RealFolders, ASecondNameOfTheLogGetsAFreshLogFromRoot) {
  const test::Account& other = test::secondMusician();
  ASSERT_EQ(machine->run(test::rootAccount(), test::unattendedRun("install", "Echo Lane")).exitCode, 0)
      << machine->log();
  const struct {
    const test::Account* account;
    const char* action;
  } runs[] = {{&test::rootAccount(), "uninstall"}, {&test::musician(), "install"}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.account->name);
    const std::string linked = test::kRealDataFolder + "kept-log-" + run.account->name;
    test::runAs(other, "ln " + kLog + " " + linked);
    const std::string linkedBefore = test::readFile(linked);
    const ino_t oldLog = test::inodeOf(kLog);

    const test::ProgramResult result = machine->run(*run.account, test::unattendedRun(run.action, "Echo Lane"));
    EXPECT_EQ(result.exitCode, 0) << result.output << machine->log();
    EXPECT_EQ(result.output.find(kLogNotice), std::string::npos) << result.output;
    EXPECT_EQ(test::readFile(linked), linkedBefore);
    struct stat log {};
    ASSERT_EQ(::lstat(kLog.c_str(), &log), 0);
    EXPECT_NE(log.st_ino, oldLog);
    EXPECT_TRUE(S_ISREG(log.st_mode));
    EXPECT_EQ(log.st_uid, 0u);
    EXPECT_EQ(log.st_mode & 07777, 0666u);
    EXPECT_EQ(log.st_nlink, 1u);
    EXPECT_NE(machine->log().find("Moved aside, unentered, what stood at the log's name"), std::string::npos)
        << machine->log();
    const std::string aside = test::foreignAsideOf(test::kRealDataFolder, "corvaLynth.log");
    EXPECT_EQ(test::inodeOf(aside), oldLog);
    fs::remove(aside);
  }
}

}  // namespace
}  // namespace upgrade
}  // namespace corvalynth
