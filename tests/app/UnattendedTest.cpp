// Unattended installation ("--quiet") through the built program against the
// server stand-in serving the demo catalogue.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <ctime>
#include <set>
#include <thread>

#include "foundation/files/Paths.h"
#include "server/Session.h"
#include "foundation/process/StartupInfo.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/app/ProgramRunner.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;

// The program's own files in the real "/tmp": lock and pipe files.
std::set<std::string> programFilesInTmp() {
  std::string lockFile = ".";  // appended, not prefixed: GCC 12 warns wrongly about the latter
  lockFile += wideToUtf8(kSingleInstanceLockName);
  std::set<std::string> names;
  for (fs::directory_iterator it("/tmp"), end; it != end; ++it) {
    const std::string name = it->path().filename().string();
    if (name == lockFile || name.rfind("com.corvalynth.", 0) == 0 || name.rfind(".cvl", 0) == 0) names.insert(name);
  }
  return names;
}

struct Folders {
  std::string au, vst2, vst3, aax, data;
};

// The default folders, in the sandbox: "<root>/usr/local/lib/vst3/Corvalynth", ...
Folders foldersOf(const test::InstallerSandbox& sandbox) {
  const Paths& p = paths();
  return {auFolder(p), vst2Folder(p), vst3Folder(p), aaxFolder(p), sandbox.dataFolder()};
}

std::vector<std::string> formatArguments(const Folders& folders) {
  return {"--auPath", folders.au, "--vst2Path", folders.vst2, "--aaxPath", folders.aax};
}

std::vector<std::string> quiet(const std::vector<std::string>& action, const std::vector<std::string>& more = {}) {
  std::vector<std::string> arguments{"--skipUpdate", "--quiet"};
  arguments.insert(arguments.end(), action.begin(), action.end());
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

TEST(Unattended, InstallsTheNamedPluginsWithTheCoreAndRemovesThem) {
  const std::set<std::string> tmpBefore = programFilesInTmp();
  test::InstallerSandbox sandbox;
  const Folders folders = foldersOf(sandbox);

  // A name given twice, in another of its three spellings, is installed once.
  test::ProgramResult result =
      sandbox.run(quiet({"install", "--plugins", " Echo Lane ,GlassPad,, echolane"}, formatArguments(folders)));
  EXPECT_EQ(result.exitCode, 0) << result.output << sandbox.log();
  EXPECT_EQ(result.output, "");
  for (const std::string& installed :
       {folders.au + "/EchoLane.component", folders.au + "/GlassPad.component", folders.vst2 + "/EchoLane.vst",
        folders.vst3 + "/EchoLane.vst3", folders.vst3 + "/GlassPad.vst3", folders.aax + "/EchoLane.aaxplugin",
        folders.data + "Driftcell.core"}) {
    EXPECT_TRUE(fs::is_directory(installed)) << installed;
  }
  EXPECT_EQ(sandbox.server().requestsFor("files/releases/EchoLane-1.1.0.zip").size(), 1u);
  EXPECT_EQ(programFilesInTmp(), tmpBefore) << "nothing of the program's outside the sandbox root";
  EXPECT_EQ(folders.vst3, sandbox.root().path("usr/local/lib/vst3/Corvalynth"));
  EXPECT_EQ(folders.data, sandbox.root().path("opt/corvalynth/"));
  EXPECT_FALSE(fs::exists(sandbox.root().path("Library")));

  result = sandbox.run(quiet({"uninstall", "--plugins", "Echo Lane, Glass Pad"}, formatArguments(folders)));
  EXPECT_EQ(result.exitCode, 0) << result.output << sandbox.log();
  for (const std::string& removed : {folders.au + "/EchoLane.component", folders.au + "/GlassPad.component",
                                     folders.vst2 + "/EchoLane.vst", folders.vst3 + "/EchoLane.vst3",
                                     folders.vst3 + "/GlassPad.vst3", folders.aax + "/EchoLane.aaxplugin"}) {
    EXPECT_FALSE(fs::exists(removed)) << removed;
  }
  EXPECT_TRUE(fs::is_directory(folders.data + "Driftcell.core")) << "the core stays";
}

TEST(Unattended, OnlyTheFormatsOfThisRunAreInstalledOrRemoved) {
  test::InstallerSandbox sandbox;
  const Folders folders = foldersOf(sandbox);
  test::ProgramResult result = sandbox.run(quiet({"install", "--plugins", "Glass Pad"}));
  EXPECT_EQ(result.exitCode, 0) << result.output << sandbox.log();
  EXPECT_TRUE(fs::is_directory(folders.vst3 + "/GlassPad.vst3"));
  EXPECT_FALSE(fs::exists(folders.au + "/GlassPad.component")) << "AU only with --auPath";

  result = sandbox.run(quiet({"install", "--plugins", "Glass Pad", "--auPath", folders.au}));
  EXPECT_EQ(result.exitCode, 0) << result.output << sandbox.log();
  result = sandbox.run(quiet({"uninstall", "--plugins", "Glass Pad"}));
  EXPECT_EQ(result.exitCode, 0) << result.output << sandbox.log();
  EXPECT_FALSE(fs::exists(folders.vst3 + "/GlassPad.vst3"));
  EXPECT_TRUE(fs::is_directory(folders.au + "/GlassPad.component")) << "AU is removed only with --auPath";
}

TEST(Unattended, AnyReportedFailureFailsTheRun) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* fault;  // a stand-in rule, or nullptr
    const char* logged;
    bool glassPadInstalled;
    const char* printed;  // how the one line on standard error begins
  };
  const std::vector<Case> cases = {
      {"unknown name", {"install", "--plugins", "Nope, Glass Pad"}, nullptr, "Unknown plugin: \"Nope\"\n", true,
       "Unknown plugin: \"Nope\"\n"},
      {"failed download",
       {"install", "--plugins", "Glass Pad"},
       R"({"path": "files/releases/GlassPad-1.1.0.zip", "status": 404})",
       "",
       false,
       "Could not install Glass Pad. Could not download GlassPad-1.1.0.zip, and no local copy is available."},
      {"no release index",
       {"install", "--plugins", "Glass Pad"},
       R"({"path": "files/releases/index.json", "status": 404})",
       "Could not load plugin information.\n",
       false,
       "Could not load plugin information."},
      {"action in another letter case",
       {"Install", "--plugins", "Glass Pad"},
       nullptr,
       "One of \"install\" or \"uninstall\" should follow --quiet\n",
       false,
       "One of \"install\" or \"uninstall\" should follow --quiet\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::InstallerSandbox sandbox;
    if (c.fault) sandbox.server().script(c.fault);
    const test::ProgramResult result = sandbox.run(quiet(c.arguments));
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_EQ(result.output.rfind(c.printed, 0), 0u) << result.output;
    EXPECT_EQ(test::countOf(result.output, "\n"), 1u) << result.output;
    const std::string log = sandbox.log();
    // Logged by the error handler and again by the unattended installer.
    if (*c.logged) {
      EXPECT_EQ(test::countOf(log, c.logged), 2u) << log;
    }
    EXPECT_EQ(fs::exists(foldersOf(sandbox).vst3 + "/GlassPad.vst3"), c.glassPadInstalled) << log;
  }
}

// A cached package cut short, with its ".meta" kept from an earlier run, is
// fetched again whole and the install works; a whole one is confirmed by a
// conditional request.
TEST(Unattended, ACachedPackageCutShortIsFetchedAgain) {
  test::InstallerSandbox sandbox;
  const std::vector<std::string> install = quiet({"install", "--plugins", "Glass Pad"});
  ASSERT_EQ(sandbox.run(install).exitCode, 0) << sandbox.log();
  const std::string package = downloadCacheFolder() + "/GlassPad-1.1.0.zip";
  const std::string bundle = foldersOf(sandbox).vst3 + "/GlassPad.vst3";
  const std::uintmax_t length = fs::file_size(package);

  struct Case {
    const char* name;
    std::uintmax_t length;
    int status;
  };
  for (const Case& c : {Case{"emptied", 0, 200}, Case{"cut to half", length / 2, 200}, Case{"whole", length, 304}}) {
    SCOPED_TRACE(c.name);
    fs::resize_file(package, c.length);
    // From an earlier run: not current for the next one.
    fs::last_write_time(package + ".meta", std::time(nullptr) - 60);
    fs::remove_all(bundle);

    const test::ProgramResult result = sandbox.run(install);
    EXPECT_EQ(result.exitCode, 0) << result.output << sandbox.log();
    EXPECT_TRUE(fs::is_regular_file(bundle + "/Contents/Info.plist"));
    EXPECT_EQ(fs::file_size(package), length);
    const test::RequestRecord request = sandbox.server().requestsFor("files/releases/GlassPad-1.1.0.zip").back();
    EXPECT_EQ(request.status, c.status);
    EXPECT_EQ(request.ifNoneMatch != "", c.status == 304);
  }
}

// A rerun reads no installed file whose status it recorded, yet repairs a
// file changed where it lies (one byte, same size and mode): in a bundle, and
// in the factory presets, whose modes each start relaxes.
TEST(Unattended, ARerunRepairsAFileChangedInPlace) {
  test::InstallerSandbox sandbox;
  const std::vector<std::string> install = quiet({"install", "--plugins", "Glass Pad"});
  ASSERT_EQ(sandbox.run(install).exitCode, 0) << sandbox.log();
  const std::string skin = foldersOf(sandbox).vst3 + "/GlassPad.vst3/Contents/Resources/Skin.bin";
  const std::string preset = sandbox.dataFolder() + "presets/glasspad/Factory Presets/Bass/Deep Sub.cvlpreset";
  for (const std::string& file : {skin, preset}) {
    SCOPED_TRACE(file);
    // A run that finds the copy intact keeps it.
    const ino_t kept = test::inodeOf(file);
    ASSERT_NE(kept, 0u);
    ASSERT_EQ(sandbox.run(install).exitCode, 0) << sandbox.log();
    EXPECT_EQ(test::inodeOf(file), kept);

    const std::string original = test::readFile(file);
    ASSERT_TRUE(test::changeMiddleByte(file));
    const test::ProgramResult result = sandbox.run(install);
    EXPECT_EQ(result.exitCode, 0) << result.output << sandbox.log();
    EXPECT_EQ(test::readFile(file), original);
  }
}

// A plug-in folder that needs administrator rights, which the launcher does
// not give: the one line names the plug-in, the folder and why, and nothing
// of the plug-in is left in that folder.
TEST(Unattended, APluginFolderThatNeedsRightsTheLauncherDoesNotGiveIsNamedWithTheReason) {
  if (const std::string reason = test::fileOverrideUnavailable(); !reason.empty()) GTEST_SKIP() << reason;
  test::InstallerSandbox sandbox;
  const Folders folders = foldersOf(sandbox);
  fs::create_directories(folders.vst3);
  ASSERT_EQ(::chmod(folders.vst3.c_str(), 0555), 0);
  const std::string launcher = sandbox.root().path("bin/refusing");
  test::writeFile(launcher, "#!/bin/sh\nexit 126\n");
  ASSERT_EQ(::chmod(launcher.c_str(), 0755), 0);
  test::ScopedEnvironment launcherSetting("CORVALYNTH_ELEVATION_LAUNCHER", launcher);

  const test::ProgramResult result = test::runWithoutFileOverride(quiet({"install", "--plugins", "Echo Lane"}));
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_EQ(result.output, "Could not install Echo Lane. Administrator rights are needed to write to " + folders.vst3 +
                               ": the password prompt was dismissed.\n")
      << sandbox.log();
  EXPECT_TRUE(fs::is_empty(folders.vst3));
}

TEST(Unattended, NoPluginIsInstalledWithoutItsCore) {
  test::InstallerSandbox sandbox(R"({"plugins": [{"id": "glasspad", "displayName": "Glass Pad",
      "formats": ["vst3"]}], "releases": [{"version": "1.0.0", "notes": "No core."}]})");
  const test::ProgramResult result = sandbox.run(quiet({"install", "--plugins", "Glass Pad"}));
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(sandbox.log().find("Could not find Driftcell in plugin repository.\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(foldersOf(sandbox).vst3 + "/GlassPad.vst3"));
}

TEST(Unattended, SyncAsksForTheSessionQuickly) {
  test::InstallerSandbox sandbox;
  const test::ProgramResult result = sandbox.run(quiet({"sync"}, {"(summer)"}));
  EXPECT_EQ(result.exitCode, 0) << result.output << sandbox.log();
  const auto requests = sandbox.server().requestsFor("data/getSession");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "session_id=&affiliate=summer&quicksync=true");
  EXPECT_NE(test::readFile(sessionFilePath()).find("demo-session"), std::string::npos);

  // A server that refuses the request.
  sandbox.server().script("data/getSession", R"({"status": 404})");
  const test::ProgramResult refused = sandbox.run(quiet({"sync"}));
  EXPECT_EQ(refused.exitCode, 1) << refused.output;
  EXPECT_NE(sandbox.log().find("Failed to sync session.\n"), std::string::npos);
}

// What concurrent runs leave: each bundle whole, no left-over of a swap, no
// partial or temporary file in the download cache.
void expectWholeInstallation(const Folders& folders, const std::vector<std::string>& bundles) {
  for (const std::string& bundle : bundles) {
    SCOPED_TRACE(bundle);
    EXPECT_TRUE(fs::is_regular_file(bundle + "/Contents/Info.plist"));
    const std::string executables = bundle + "/Contents/MacOS";
    EXPECT_TRUE(fs::is_directory(executables) && !fs::is_empty(executables));
  }
  for (const std::string& folder : {folders.au, folders.vst2, folders.vst3, folders.aax, folders.data + "cache"}) {
    if (!fs::exists(folder)) continue;
    for (fs::directory_iterator it(folder), end; it != end; ++it) {
      const bool hidden = it->path().filename().string().front() == '.';
      EXPECT_FALSE(hidden || it->path().extension() == ".part") << "left-over " << it->path();
    }
  }
}

std::vector<std::string> installedBundles(const Folders& folders) {
  return {folders.au + "/EchoLane.component", folders.au + "/GlassPad.component", folders.vst2 + "/EchoLane.vst",
          folders.vst3 + "/EchoLane.vst3",     folders.vst3 + "/GlassPad.vst3",    folders.aax + "/EchoLane.aaxplugin",
          folders.data + "Driftcell.core"};
}

// Runs the program once per argument list, all at the same time.
std::vector<test::ProgramResult> runTogether(const test::InstallerSandbox& sandbox,
                                             const std::vector<std::vector<std::string>>& runs) {
  std::vector<test::ProgramResult> results(runs.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = sandbox.run(runs[i]); });
  }
  for (std::thread& thread : threads) thread.join();
  return results;
}

TEST(Unattended, ConcurrentInstallsTakeTurns) {
  test::InstallerSandbox sandbox;
  const Folders folders = foldersOf(sandbox);
  // New files of a writer killed before its rename: the runs remove them.
  const pid_t gone = test::startProcess({"true"});
  ASSERT_EQ(test::waitProcess(gone), 0);
  test::writeFile(downloadCacheFolder() + "/.tmp-" + std::to_string(gone) + "-0", "{");
  const auto install = quiet({"install", "--plugins", "Echo Lane, Glass Pad"}, formatArguments(folders));
  for (const test::ProgramResult& result : runTogether(sandbox, {install, install, install})) {
    EXPECT_EQ(result.exitCode, 0) << result.output << sandbox.log();
  }
  expectWholeInstallation(folders, installedBundles(folders));
}

// An install and an uninstall at once end as the one that ran last left it.
TEST(Unattended, ConcurrentInstallAndUninstallEndInTheStateOfTheLastOne) {
  test::InstallerSandbox sandbox;
  const Folders folders = foldersOf(sandbox);
  const auto install = quiet({"install", "--plugins", "Echo Lane, Glass Pad"}, formatArguments(folders));
  const auto uninstall = quiet({"uninstall", "--plugins", "Echo Lane, Glass Pad"}, formatArguments(folders));
  ASSERT_EQ(sandbox.run(install).exitCode, 0) << sandbox.log();
  for (const test::ProgramResult& result : runTogether(sandbox, {install, uninstall})) {
    EXPECT_EQ(result.exitCode, 0) << result.output << sandbox.log();
  }

  // Each run logs its command line once it holds the data folder.
  const std::string log = sandbox.log();
  const std::size_t installed = log.rfind("Command line: [\"--skipUpdate\", \"--quiet\", \"install\"");
  const std::size_t removed = log.rfind("Command line: [\"--skipUpdate\", \"--quiet\", \"uninstall\"");
  ASSERT_NE(installed, std::string::npos);
  ASSERT_NE(removed, std::string::npos);
  std::vector<std::string> bundles = installedBundles(folders);
  bundles.pop_back();  // the core stays either way
  if (installed > removed) {
    expectWholeInstallation(folders, bundles);
  } else {
    for (const std::string& bundle : bundles) EXPECT_FALSE(fs::exists(bundle)) << bundle;
    expectWholeInstallation(folders, {folders.data + "Driftcell.core"});
  }
}

}  // namespace
}  // namespace corvalynth
