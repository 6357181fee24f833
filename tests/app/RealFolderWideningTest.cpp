// What a run opens to every account in the data folder, on the real folders
// (see RealMachine.h): the log, only as a file of its own, and the factory
// presets, as data.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <functional>
#include <string>

#include "tests/app/ProgramRunner.h"
#include "tests/app/RealMachine.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

const std::string kLog = test::kRealDataFolder + "corvaLynth.log";
const std::string kLogNotice = "Not writing to the log file '" + kLog + "': ";

// What stands at a path, not followed.
struct Entry {
  ino_t inode;
  mode_t mode;
  uid_t owner;
  nlink_t links;
  std::string content;  // of a regular file
};

Entry entryAt(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return Entry{info.st_ino, info.st_mode, info.st_uid, info.st_nlink,
               S_ISREG(info.st_mode) ? test::readFile(path) : std::string()};
}

void expectSameEntry(const Entry& before, const std::string& path) {
  const Entry after = entryAt(path);
  EXPECT_EQ(after.inode, before.inode) << path;
  EXPECT_EQ(after.mode, before.mode) << path;
  EXPECT_EQ(after.owner, before.owner) << path;
  EXPECT_EQ(after.links, before.links) << path;
  EXPECT_EQ(after.content, before.content) << path;
}

// Another account takes the log's name in the data folder, which every
// account may write to, before root's and the first account's runs: with a
// hard link to root's script (made by root here, standing in for a machine
// that lets an account link another's file), a second name of the first
// account's own file, a symbolic link to root's script, a FIFO, a folder, a
// file of its own. No run writes to or widens what stands there or what it
// leads to: root's run sets it aside unentered (a symbolic link of another
// account's may go at root's start instead) and makes the log afresh, root's,
// 0666, one name, which both runs write; neither says it writes no log.
TEST_F(RealFolders, WhatStandsAtTheLogsNameIsNeitherWrittenNorWidened) {
  const test::Account& account = test::musician();
  const test::Account& other = test::secondMusician();
  const std::string script = "/opt/tools/backup.sh";  // on the data folder's file system
  test::writeFile(script, "#!/bin/sh\necho backup\n");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  const std::string accountsFile = test::kRealDataFolder + "notes";
  ASSERT_EQ(machine->run(test::rootAccount(), test::unattendedRun("uninstall", "Echo Lane")).exitCode, 0)
      << machine->log();  // the data folder as a first run leaves it

  const auto asOther = [&](const std::string& command) { return [&, command] { test::runAs(other, command); }; };
  const struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a hard link to root's script", [&] { ASSERT_EQ(::link(script.c_str(), kLog.c_str()), 0); }},
      {"a second name of the account's own file",
       [&] { test::runAs(account, "echo mine > \"" + accountsFile + "\" && ln \"" + accountsFile + "\" " + kLog); }},
      {"a symbolic link to root's script", asOther("ln -s " + script + " " + kLog)},
      {"a FIFO", asOther("mkfifo -m 0666 " + kLog)},
      {"a folder", asOther("mkdir -m 0755 " + kLog)},
      {"a file of another account", asOther("echo theirs > " + kLog + " && chmod 0644 " + kLog)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(kLog);
    fs::remove(accountsFile);
    c.plant();
    const Entry planted = entryAt(kLog);
    const Entry scriptBefore = entryAt(script);

    const test::ProgramResult rootsRun =
        machine->run(test::rootAccount(), test::unattendedRun("install", "Echo Lane"));
    EXPECT_EQ(rootsRun.exitCode, 0) << rootsRun.output;
    EXPECT_EQ(test::countOf(rootsRun.output, kLogNotice), 0u) << rootsRun.output;
    EXPECT_TRUE(fs::exists(test::kRealVst3Folder + "EchoLane.vst3"));
    const test::ProgramResult accountsRun = machine->run(account, test::unattendedRun("uninstall", "Echo Lane"));
    EXPECT_EQ(accountsRun.exitCode, 0) << accountsRun.output;
    EXPECT_EQ(test::countOf(accountsRun.output, kLogNotice), 0u) << accountsRun.output;
    EXPECT_FALSE(fs::exists(test::kRealVst3Folder + "EchoLane.vst3"));

    expectSameEntry(scriptBefore, script);
    const Entry log = entryAt(kLog);
    EXPECT_TRUE(S_ISREG(log.mode));
    EXPECT_EQ(log.owner, 0u);
    EXPECT_EQ(log.mode & 07777, 0666u);
    EXPECT_EQ(log.links, 1u);
    EXPECT_NE(log.content.find("uninstall"), std::string::npos);
    const std::string aside = test::foreignAsideOf(test::kRealDataFolder, "corvaLynth.log");
    if (aside.empty() && S_ISLNK(planted.mode)) continue;  // gone with the other accounts' links
    expectSameEntry(planted, aside);
    if (S_ISDIR(planted.mode)) {
      EXPECT_TRUE(fs::is_empty(aside));
    }
    fs::remove_all(aside);
  }
}

// Root's start opens the factory presets an account's install unpacked to
// every account as data: read and write, no execute bit.
TEST_F(RealFolders, AStartOpensTheFactoryPresetsAsData) {
  const std::string factoryPresets = test::kRealDataFolder + "presets/echolane/Factory Presets";
  const test::ProgramResult install = machine->run(test::musician(), test::unattendedRun("install", "Echo Lane"));
  ASSERT_EQ(install.exitCode, 0) << install.output << machine->log();
  const test::ProgramResult start = machine->run(test::rootAccount(), test::unattendedRun("install", "Echo Lane"));
  ASSERT_EQ(start.exitCode, 0) << start.output << machine->log();
  int files = 0;
  for (fs::recursive_directory_iterator it(factoryPresets), end; it != end; ++it) {
    if (!fs::is_regular_file(it->symlink_status())) continue;
    ++files;
    const auto ownership = test::ownershipOf(it->path().string());
    ASSERT_TRUE(ownership);
    EXPECT_EQ(ownership->mode, 0666u) << it->path();
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace corvalynth
