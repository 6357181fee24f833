// The program entry and the run function through the built program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <thread>

#include "app/RunInstaller.h"
#include "foundation/files/Paths.h"
#include "server/Session.h"
#include "foundation/process/ProcessMutex.h"
#include "foundation/process/StartupInfo.h"
#include "repository/Configuration.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/app/ProgramRunner.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/Fixtures.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;

TEST(Program, LogsItsArgumentsAndNeedsAnAction) {
  test::InstallerSandbox sandbox;
  const test::ProgramResult result = sandbox.run({"--skipUpdate", "--quiet"});
  EXPECT_EQ(result.exitCode, 1) << result.output;
  const std::string log = sandbox.log();
  for (const char* line : {":INFO] Raw command line arguments: [--skipUpdate, --quiet]\n",
                           ":INFO] Full command line arguments: [--skipUpdate, --quiet]\n", ":INFO] First instance\n",
                           ":INFO] Command line: [\"--skipUpdate\", \"--quiet\"]\n",
                           "One of \"install\" or \"uninstall\" should follow --quiet\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
  EXPECT_EQ(log.find("This version:"), std::string::npos) << "no self-update with --skipUpdate";
}

TEST(Program, OfflineModeAsksNoServer) {
  test::InstallerSandbox sandbox;
  const test::ProgramResult result = sandbox.run({"--offlineMode", "--skipUpdate", "--quiet", "install"});
  // Nothing in the download cache yet: no release index to work with.
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(sandbox.log().find("Could not load plugin information.\n"), std::string::npos) << sandbox.log();
  EXPECT_TRUE(sandbox.server().requests().empty());
}

TEST(Program, AnUnreadableSessionFileIsSetAsideAndTheRunGoesOnLoggedOut) {
  // A broken session file stops no run. (The session's own tests cover every
  // kind of broken file.)
  for (const std::string& content : {std::string("{"), std::string("[1,2,3]")}) {
    SCOPED_TRACE(content);
    test::InstallerSandbox sandbox;
    test::writeFile(sessionFilePath(), content);
    const test::ProgramResult result = sandbox.run({"--skipUpdate", "--quiet", "install"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(sandbox.log().find("The session file could not be read"), std::string::npos) << sandbox.log();
    EXPECT_EQ(test::readFile(sessionFilePath() + ".unreadable"), content);
  }
}

// Unmounts a loop-mounted image when it goes (which frees its loop device).
// Files of a program that just ended may keep the mount busy for a moment.
struct LoopMount {
  std::string mountPoint;
  bool mounted = false;
  ~LoopMount() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (mounted && test::runProgram({"umount", mountPoint}) != 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        test::runProgram({"umount", "-l", mountPoint});
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

TEST(Program, AddsTheWordsOfTheDiskImageItRunsFrom) {
  SKIP_UNLESS_ROOT("to attach a loop device");
  if (!fs::exists("/dev/loop-control")) GTEST_SKIP() << "no /dev/loop-control to attach a loop device";
  test::InstallerSandbox sandbox;
  const std::string image = sandbox.root().base() + "/Corvalynth Installer (loop) [77].dmg";
  LoopMount mount{sandbox.root().base() + "/Volumes/Corvalynth Installer"};
  fs::create_directories(mount.mountPoint);
  std::string output;
  if (test::runProgram({"truncate", "-s", "1G", image}) != 0 ||
      test::runProgram({"/sbin/mkfs.ext2", "-q", "-F", image}, &output) != 0) {
    GTEST_SKIP() << "cannot make a file system image here";
  }
  if (test::runProgram({"mount", "-o", "loop", image, mount.mountPoint}, &output) != 0) {
    GTEST_SKIP() << "this machine does not allow loop mounts";
  }
  mount.mounted = true;
  const std::string bundle = mount.mountPoint + "/Corvalynth Installer.app";
  test::copyBundle(test::builtBundlePath(), bundle);

  const test::ProgramResult result = sandbox.runBundle(bundle, {"--skipUpdate", "--quiet", "install"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  const std::string log = sandbox.log();
  EXPECT_NE(log.find(":INFO] Raw command line arguments: [--skipUpdate, --quiet, install]\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find(":INFO] Full command line arguments: [--skipUpdate, --quiet, install, Corvalynth, Installer, "
                     "(loop), [77]]\n"),
            std::string::npos)
      << log;
}

TEST(Program, ASecondInstanceSkipsTheSelfUpdate) {
  test::InstallerSandbox sandbox;
  // The first instance waits for a release index that stalls until the test lets it go.
  sandbox.server().script("files/releases/index.json",
                          R"({"stall_before_headers": true, "stall_seconds": 600, "times": 1})");
  test::ChildProcess first({test::bundleExecutable(test::builtBundlePath()), "--skipUpdate", "--quiet", "install"},
                           false);
  ASSERT_TRUE(sandbox.waitForLog("files/releases/index.json")) << sandbox.log();

  // The second waits for the first's data folder lock; once it says so, the
  // first's request is let go instead of running into the stall limit.
  test::ProgramResult second;
  std::thread secondRun([&] { second = sandbox.run({"--quiet", "install"}); });
  const bool secondWaited = sandbox.waitForLog("Waiting for another installation to finish.");
  EXPECT_EQ(sandbox.server().releaseStalls(), 1);
  secondRun.join();
  ASSERT_TRUE(secondWaited) << sandbox.log();
  EXPECT_EQ(second.exitCode, 0) << second.output;
  const std::string log = sandbox.log();
  EXPECT_EQ(test::countOf(log, ":INFO] First instance\n"), 1u) << log;
  EXPECT_EQ(test::countOf(log, ":INFO] Another instance is already running\n"), 1u) << log;
  EXPECT_EQ(log.find("This version:"), std::string::npos) << log;
  first.terminate();
}

TEST(Program, AHolderOfTheInstanceLockThatKeepsItsWaitersEndsTheRunWithAnError) {
  test::InstallerSandbox sandbox;
  // This process, of the same account, takes the account's lock and never
  // lets its waiters go.
  ProcessMutex holder(kSingleInstanceLockName);
  ASSERT_TRUE(holder.isLocked());
  // A second instead of the ten a real run waits.
  test::ScopedEnvironment waitLimit("CORVALYNTH_LOCK_WAIT_MS", "1000");
  const test::ProgramResult result = sandbox.run({"--skipUpdate", "--quiet", "install"});
  EXPECT_EQ(result.exitCode, 1) << result.output;
  const std::string reason = "Another installer holds the single-instance lock and did not let go of it in time";
  EXPECT_NE(result.output.find(reason), std::string::npos) << result.output;
  const std::string log = sandbox.log();
  EXPECT_NE(log.find("Waiting for another process to let go of the lock"), std::string::npos) << log;
  EXPECT_NE(log.find(reason), std::string::npos) << log;
  EXPECT_EQ(log.find("Command line:"), std::string::npos) << "the run goes no further" << log;
}

TEST(Program, AFatalErrorEndsWithoutWaitingForAWindow) {
  test::ScopedEnvironment noDisplay("DISPLAY", nullptr);
  test::ScopedEnvironment noWayland("WAYLAND_DISPLAY", nullptr);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--skipUpdate", "--quiet", "install"}, std::vector<std::string>{"--skipUpdate"}}) {
    test::TempRoot root;
    // A file where the data folder's parent should be.
    test::writeFile(root.path("opt"), "not a folder");
    const test::ProgramResult result =
        test::runInstallerProgram(test::bundleExecutable(test::builtBundlePath()), arguments);
    EXPECT_EQ(result.exitCode, 255) << result.output;
    const std::string contact = "Please contact " + wideToUtf8(test::licenceSupportAddress()) + " with";
    for (const std::string& text : {std::string("Fatal error\n"), std::string("Corvalynth Installer cannot continue"),
                                    contact, std::string("Could not create Corvalynth folder\n")}) {
      EXPECT_NE(result.output.find(text), std::string::npos) << text << result.output;
    }
  }
}

// No data folder, a parent that refuses this account, and an elevation
// launcher that gives no rights: the fatal message says why, with the folder,
// and no folder is left behind.
TEST(Program, ADataFolderThatNeedsRightsTheLauncherDoesNotGiveEndsTheRunWithTheReason) {
  if (const std::string reason = test::fileOverrideUnavailable(); !reason.empty()) GTEST_SKIP() << reason;
  test::ScopedEnvironment noDisplay("DISPLAY", nullptr);
  test::ScopedEnvironment noWayland("WAYLAND_DISPLAY", nullptr);
  test::TempRoot root;
  test::writeFile(root.path("bin/refusing"), "#!/bin/sh\nexit 126\n");
  test::writeFile(root.path("bin/unauthorized"), "#!/bin/sh\nexit 127\n");
  for (const char* script : {"bin/refusing", "bin/unauthorized"}) {
    ASSERT_EQ(::chmod(root.path(script).c_str(), 0755), 0);
  }
  fs::create_directories(root.path("opt"));
  ASSERT_EQ(::chmod(root.path("opt").c_str(), 0555), 0);
  const struct {
    std::string launcher;
    std::string reason;
  } cases[] = {
      {"bin/refusing", "the password prompt was dismissed"},
      {"bin/unauthorized", "administrator rights were not granted"},
      {"bin/none", "the elevation launcher " + root.path("bin/none") + " is not installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.launcher);
    test::ScopedEnvironment launcher("CORVALYNTH_ELEVATION_LAUNCHER", root.path(c.launcher));
    const test::ProgramResult result = test::runWithoutFileOverride({"--skipUpdate", "--quiet", "install"});
    EXPECT_EQ(result.exitCode, 255) << result.output;
    const std::string reason =
        "Administrator rights are needed to write to " + root.path("opt/corvalynth") + ": " + c.reason + ".\n";
    for (const std::string& text : {std::string("Could not create Corvalynth folder\n"), reason}) {
      EXPECT_NE(result.output.find(text), std::string::npos) << text << result.output;
    }
    EXPECT_EQ(result.output.find("Could not execute command."), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(root.path("opt/corvalynth")));
  }
}

TEST(Program, MergesTheOldDataFolderOnce) {
  test::InstallerSandbox sandbox;
  test::writeFile(oldDataFolderPath() + "presets/mine.cvlpreset", "old");
  test::ProgramResult result = sandbox.run({"--skipUpdate", "--quiet", "install"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  const std::string merged = sandbox.dataFolder() + "presets/mine.cvlpreset";
  EXPECT_EQ(test::readFile(merged), "old");
  EXPECT_TRUE(fs::exists(oldDataFolderMarkerPath()));

  // Deleted since: not brought back by the next start.
  fs::remove(merged);
  result = sandbox.run({"--skipUpdate", "--quiet", "install"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_FALSE(fs::exists(merged));
  EXPECT_EQ(sandbox.log().find("Could not migrate old data folder"), std::string::npos);
}

// On a home that ignores case the old folder's name finds the account's own
// folder (as a link to it does here): it is in use, not old, and its files
// (the session, whose id is a secret) never go into the shared data folder.
TEST(Program, NeverMergesTheAccountsOwnFolderReachedUnderTheOldName) {
  test::InstallerSandbox sandbox;
  test::writeFile(paths().userDataFolder + "session", R"({"id": "secret", "users": []})");
  fs::create_symlink(fs::path(withoutClosingSlashes(paths().userDataFolder)).filename(),
                     withoutClosingSlashes(oldDataFolderPath()));
  const test::ProgramResult result = sandbox.run({"--skipUpdate", "--quiet", "install"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_FALSE(fs::exists(sandbox.dataFolder() + "session"));
  EXPECT_FALSE(fs::exists(paths().userDataFolder + ".migrated"));
}

TEST(Program, BringsOverTheDataFolderOfEarlierBuildsAndItsConfiguration) {
  // Earlier builds kept their data in the macOS folder, and stored their
  // default plug-in folders, which no Linux host searches.
  test::InstallerSandbox sandbox;
  const std::string previous = previousDataFolderPath();
  EXPECT_EQ(previous, sandbox.root().path("Library/Application Support/Corvalynth/"));
  const std::string r = sandbox.root().root();
  test::writeFile(previous + "corvaLynth.conf",
                  R"({"component_enabled": "true", "component_path": ")" + r +
                      R"(/Library/Audio/Plug-Ins/Components", "vst_enabled": "true", "vst_path": "/srv/vst",
                      "vst3_enabled": "true", "vst3_path": ")" + r + R"(/Library/Audio/Plug-Ins/VST3/Corvalynth"})");
  test::ProgramResult result = sandbox.run({"--skipUpdate", "--quiet", "install"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(fs::exists(previous + ".migrated"));

  const Configuration configuration = Configuration::load(configurationFilePath());
  EXPECT_TRUE(configuration.configured);
  EXPECT_FALSE(configuration.findFormat(PluginFormatType::au)->enabled);
  EXPECT_EQ(configuration.findFormat(PluginFormatType::vst2)->folder, "/srv/vst");
  EXPECT_EQ(configuration.findFormat(PluginFormatType::vst3)->folder, r + "/usr/local/lib/vst3/Corvalynth");
}

}  // namespace
}  // namespace corvalynth
