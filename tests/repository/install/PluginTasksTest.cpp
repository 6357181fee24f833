// The four plug-in tasks one by one, against packages the stand-in serves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "foundation/files/DataFolderLock.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/Paths.h"
#include "foundation/files/Permissions.h"
#include "foundation/logging/Logging.h"
#include "repository/DependencyInstallationTask.h"
#include "repository/PluginInstallationTask.h"
#include "repository/PluginUninstallationTask.h"
#include "repository/PresetInstallationTask.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/FileFuture.h"
#include "server/HTTPRequestTask.h"
#include "tests/repository/RepositoryTestSupport.h"
#include "tests/repository/install/InstallTestSupport.h"
#include "tests/support/DataFolderHolder.h"
#include "tests/support/MainLoop.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/Polling.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"
#include "tests/support/ZipBuilder.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
using T = PluginFormatType;
using Names = std::vector<std::string>;

const std::wstring kRemovalAdvice =
    L"\nIf any programs are currently open that may be using any plugins, please close them and try again.";

class PluginTasksTest : public test::InstallTest {
 protected:
  // A package the stand-in serves: the first half of another.
  void serveTruncated(const std::string& name, const std::string& from) {
    const std::string bytes = test::readFile(served(from));
    test::writeFile(served(name), bytes.substr(0, bytes.size() / 2));
  }
};

TEST_F(PluginTasksTest, InstallationReplacesTheBundleWhole) {
  auto first = installTask("EchoLane-1.0.0.zip");
  EXPECT_EQ(first->targetPath(), bundle(T::vst3, "EchoLane"));
  EXPECT_EQ(first->missingText(), L"Echo Lane is missing VST3 files.");
  EXPECT_EQ(first->progress(), 0.0f);
  EXPECT_EQ(first->statusText(), L"Installing Echo Lane...");
  test::runToEnd(*first);
  EXPECT_FLOAT_EQ(first->progress(), 0.9f);
  EXPECT_EQ(first->missingText(), L"");

  // A file the new bundle does not have goes with the old one.
  test::writeFile(first->targetPath() + "/Contents/Resources/Old.bin", "old");
  auto second = installTask("EchoLane-1.1.0.zip");
  test::runToEnd(*second);
  EXPECT_TRUE(second->error().empty());
  test::expectMatchesPackage(served("EchoLane-1.1.0.zip"), "EchoLane.vst3", second->targetPath());
  EXPECT_EQ(test::folderNames(format(T::vst3).folder), Names{"EchoLane.vst3"});

  // Left-overs of an interrupted run are cleared first.
  test::writeFile(second->stagingPath() + "/Contents/Stray.bin", "stray");
  test::writeFile(second->asidePath() + "/Contents/Stray.bin", "stray");
  test::runToEnd(*installTask("EchoLane-1.0.0.zip"));
  test::expectMatchesPackage(served("EchoLane-1.0.0.zip"), "EchoLane.vst3", second->targetPath());
  EXPECT_EQ(test::folderNames(format(T::vst3).folder), Names{"EchoLane.vst3"});
}

TEST_F(PluginTasksTest, ATaskWaitsWhileAnotherRunHoldsTheDataFolderAndSaysSo) {
  fs::create_directories(paths().dataFolder);
  const std::wstring waiting = L"Waiting for another installation to finish.";
  {
    test::DataFolderHolder holder;
    ASSERT_TRUE(holder.locked());
    auto task = installTask("EchoLane-1.0.0.zip");
    task->execute();
    EXPECT_EQ(task->state(), TaskState::running);
    EXPECT_EQ(task->statusText(), waiting);
    EXPECT_GE(test::loggedCount(L":INFO] " + waiting + L"\n"), 1u);
    EXPECT_FALSE(test::present(task->targetPath()));

    holder.release();
    test::runToEnd(*task);
    EXPECT_EQ(task->state(), TaskState::done) << test::stateText(*task);
    EXPECT_EQ(task->statusText(), L"Installing Echo Lane...");
    test::expectMatchesPackage(served("EchoLane-1.0.0.zip"), "EchoLane.vst3", task->targetPath());
  }

  // A holder that never lets go: the task gives up with its reason.
  const auto limit = test::restoringValueOf(DataFolderLock::waitLimit);
  DataFolderLock::waitLimit = std::chrono::milliseconds(200);
  test::DataFolderHolder holder;
  ASSERT_TRUE(holder.locked());
  auto task = boost::make_shared<PluginUninstallationTask>(commandClient, L"echolane", L"Echo Lane", L"EchoLane",
                                                           format(T::vst3));
  task->runUntilDone(std::chrono::milliseconds(10));
  EXPECT_EQ(task->state(), TaskState::failed);
  EXPECT_EQ(task->error().value(L"Message"), L"Another installation did not finish in time; the data folder stays locked.");
  EXPECT_TRUE(test::present(bundle(T::vst3, "EchoLane")));
}

// A rerun keeps a bundle that is what the package holds, untouched, and
// rebuilds one that differs from it in any file, mode, link or extra item.
TEST_F(PluginTasksTest, ARerunKeepsAnIntactBundleAndRebuildsADifferentOne) {
  test::runToEnd(*installTask("EchoLane-1.0.0.zip"));
  const std::string installed = bundle(T::vst3, "EchoLane");
  const std::string contents = installed + "/Contents";
  const auto identity = [&] {
    struct stat info {};
    EXPECT_EQ(::lstat((contents + "/Info.plist").c_str(), &info), 0);
    return info.st_ino;
  };
  const ino_t first = identity();
  auto rerun = installTask("EchoLane-1.0.0.zip");
  test::writeFile(rerun->stagingPath() + "/Contents/Stray.bin", "stray");
  test::runToEnd(*rerun);
  EXPECT_EQ(identity(), first);
  EXPECT_EQ(test::folderNames(format(T::vst3).folder), Names{"EchoLane.vst3"});  // the left-over is gone

  const std::string skin = contents + "/Resources/Skin.bin";
  const std::string framework = contents + "/Frameworks/CorvaEngine.framework";
  const std::pair<const char*, std::function<void()>> differences[] = {
      {"same size, other bytes",
       [&] {
         std::string bytes = test::readFile(skin);
         bytes[bytes.size() / 2] ^= 1;
         test::writeFile(skin, bytes);
       }},
      {"shorter file", [&] { fs::resize_file(skin, 10); }},
      {"other mode", [&] { fs::permissions(contents + "/MacOS/EchoLane", fs::owner_all); }},
      {"missing file", [&] { fs::remove(contents + "/PkgInfo"); }},
      {"extra file", [&] { test::writeFile(contents + "/Resources/Extra.bin", "extra"); }},
      {"extra folder", [&] { fs::create_directory(contents + "/Empty"); }},
      {"folder writable by others", [&] { fs::permissions(contents + "/Resources", fs::all_all); }},
      {"bundle writable by its group", [&] { fs::permissions(installed, fs::group_write | fs::add_perms); }},
      {"other link target",
       [&] {
         fs::remove(framework + "/Versions/Current");
         fs::create_symlink("B", framework + "/Versions/Current");
       }},
      {"folder for a link",
       [&] {
         fs::remove(framework + "/Resources");
         fs::create_directory(framework + "/Resources");
       }},
  };
  for (const auto& [what, change] : differences) {
    SCOPED_TRACE(what);
    change();
    const ino_t before = identity();
    test::runToEnd(*installTask("EchoLane-1.0.0.zip"));
    test::expectMatchesPackage(served("EchoLane-1.0.0.zip"), "EchoLane.vst3", installed);
    EXPECT_NE(identity(), before);
  }

  // Factory presets, the same way, also once the start-up relaxed the data folder.
  test::runToEnd(*presetTask("GlassPad-Presets-1.1.0.zip", L"Glass Pad"));
  boost::system::error_code relaxError;
  relaxPermissionsRecursive(presetsFolder(), relaxError);
  ASSERT_FALSE(relaxError);
  struct stat presetBefore {};
  ::lstat((presetsFolder() + "/Init.cvlpreset").c_str(), &presetBefore);
  test::runToEnd(*presetTask("GlassPad-Presets-1.1.0.zip", L"Glass Pad"));
  struct stat presetAfter {};
  ::lstat((presetsFolder() + "/Init.cvlpreset").c_str(), &presetAfter);
  EXPECT_EQ(presetAfter.st_ino, presetBefore.st_ino);
  EXPECT_EQ(presetAfter.st_mode & 07777, 0666u);
  test::writeFile(presetsFolder() + "/Old.cvlpreset", "old");
  test::runToEnd(*presetTask("GlassPad-Presets-1.1.0.zip", L"Glass Pad"));
  EXPECT_EQ(test::folderNames(presetsFolder()), (Names{"Bass", "Init.cvlpreset", "Pads"}));
}

TEST_F(PluginTasksTest, AFailedInstallationLeavesTheInstalledBundleAsItWas) {
  test::runToEnd(*installTask("EchoLane-1.0.0.zip"));
  const std::string cache = downloadCacheFolder() + "/";

  serveTruncated("Truncated.zip", "EchoLane-1.1.0.zip");
  test::ZipBuilder()
      .file("EchoLane.vst3/Contents/Info.plist", "half a bundle")
      .file("EchoLane.vst3/../../Escaped.txt", "outside")
      .write(served("Escaping.zip"));
  test::ZipBuilder()
      .file("EchoLane.vst3/Contents/Info.plist", "links out")
      .link("EchoLane.vst3/Contents/Resources", "../../../..")
      .write(served("LinkingOut.zip"));
  test::ZipBuilder().file("EchoLane.component/Contents/Info.plist", "AU only").write(served("AuOnly.zip"));
  // Served from the cache after a failed download, which is not installed.
  fs::copy_file(served("EchoLane-1.1.0.zip"), cache + "Kept.zip");

  struct Case {
    std::string package;
    std::wstring message;
    std::wstring causeStart;
    bool logged;
  };
  const Case cases[] = {
      {"Truncated.zip", L"Could not install Echo Lane.",
       L"Error when executing command: Unable to read zip file: '" + utf8ToWide(cache) + L"Truncated.zip'", false},
      {"Escaping.zip", L"Could not install Echo Lane.",
       L"Error when executing command: Unknown error unzipping 'EchoLane.vst3/../../Escaped.txt'", false},
      {"LinkingOut.zip", L"Could not install Echo Lane.",
       L"Error when executing command: Unsafe link unzipping 'EchoLane.vst3/Contents/Resources' from '", false},
      {"AuOnly.zip", L"Could not install Echo Lane.",
       L"The package '" + utf8ToWide(cache) + L"AuOnly.zip' is damaged: it holds no 'EchoLane.vst3'.", false},
      {"Missing.zip", L"Could not install Echo Lane.",
       L"Could not download Missing.zip, and no local copy is available.", true},
      {"Kept.zip", L"Could not fetch Echo Lane.", L"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package);
    const std::size_t warnings = test::loggedCount(L":WARN] ");
    auto task = installTask(c.package);
    task->runUntilDone();
    ASSERT_EQ(task->state(), TaskState::failed);
    const std::wstring message = task->error().value(L"Message");
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << wideToUtf8(message);
    if (!c.causeStart.empty()) {
      ASSERT_TRUE(task->error().cause);
      EXPECT_EQ(task->error().cause->value(L"Message").substr(0, c.causeStart.size()), c.causeStart);
    }
    EXPECT_EQ(test::loggedCount(L":WARN] ") > warnings, c.logged);
    test::expectMatchesPackage(served("EchoLane-1.0.0.zip"), "EchoLane.vst3", bundle(T::vst3, "EchoLane"));
    EXPECT_EQ(test::folderNames(format(T::vst3).folder), Names{"EchoLane.vst3"});
  }
  EXPECT_FALSE(test::present(fs::path(format(T::vst3).folder).parent_path().string() + "/Escaped.txt"));
  // The download that failed is still on record for the one served from the cache.
  EXPECT_EQ(server->requestsFor("files/releases/Kept.zip").at(0).status, 404);
}

// A run killed between the two renames of the swap left the former bundle
// aside and none in place. The next installation brings it back before it
// clears left-overs, even when it then fails; an uninstallation removes the
// left-overs with the bundle.
TEST_F(PluginTasksTest, AnInterruptedSwapIsRepairedOrRemoved) {
  auto first = installTask("EchoLane-1.0.0.zip");
  test::runToEnd(*first);
  const auto interrupt = [&] {
    fs::rename(first->targetPath(), first->asidePath());
    test::writeFile(first->stagingPath() + "/Contents/Info.plist", "half a bundle");
  };
  interrupt();
  serveTruncated("Truncated.zip", "EchoLane-1.1.0.zip");
  auto failing = installTask("Truncated.zip");
  failing->runUntilDone();
  EXPECT_EQ(failing->state(), TaskState::failed);
  test::expectMatchesPackage(served("EchoLane-1.0.0.zip"), "EchoLane.vst3", first->targetPath());
  EXPECT_EQ(test::folderNames(format(T::vst3).folder), Names{"EchoLane.vst3"});

  // A rerun that cannot fetch the package puts the former bundle back too.
  interrupt();
  auto unreachable = installTask("Missing.zip");
  unreachable->runUntilDone();
  EXPECT_EQ(unreachable->state(), TaskState::failed);
  test::expectMatchesPackage(served("EchoLane-1.0.0.zip"), "EchoLane.vst3", first->targetPath());
  EXPECT_FALSE(test::present(first->asidePath()));

  interrupt();
  auto removal = boost::make_shared<PluginUninstallationTask>(commandClient, L"echolane", L"Echo Lane", L"EchoLane",
                                                              format(T::vst3));
  removal->runUntilDone();
  EXPECT_EQ(removal->state(), TaskState::done) << test::stateText(*removal);
  EXPECT_EQ(test::folderNames(format(T::vst3).folder), Names{});
}

// An uninstallation moves the bundle aside by one rename before it deletes
// anything; a run stopped after the rename leaves the moved copy, which the
// next removal clears with a bundle installed since.
TEST_F(PluginTasksTest, AnInterruptedRemovalLeavesNoHalfBundle) {
  auto install = installTask("EchoLane-1.0.0.zip");
  test::runToEnd(*install);
  const std::string removing = format(T::vst3).folder + "/.EchoLane.vst3.removing";
  fs::rename(install->targetPath(), removing);
  EXPECT_EQ(test::folderNames(format(T::vst3).folder), Names{".EchoLane.vst3.removing"});
  test::runToEnd(*installTask("EchoLane-1.0.0.zip"));
  auto removal = boost::make_shared<PluginUninstallationTask>(commandClient, L"echolane", L"Echo Lane", L"EchoLane",
                                                              format(T::vst3));
  removal->runUntilDone();
  EXPECT_EQ(removal->state(), TaskState::done) << test::stateText(*removal);
  EXPECT_EQ(test::folderNames(format(T::vst3).folder), Names{});
}

// Left-overs that cannot be cleared fail the installation like its other
// failures: with its own message, the cause, and a log line.
TEST_F(PluginTasksTest, LeftOversThatCannotBeClearedFailTheInstallation) {
  PluginFormat shallow = format(T::vst3);
  shallow.folder = "/corvalynth-test-nowhere";  // too close to the root for any command
  auto task = boost::make_shared<PluginInstallationTask>(commandClient, dataLoader, L"echolane", L"Echo Lane",
                                                         L"EchoLane", L"EchoLane-1.0.0.zip", shallow);
  const std::size_t warnings = test::loggedCount(L":WARN] ");
  task->runUntilDone();
  EXPECT_EQ(task->state(), TaskState::failed);
  EXPECT_EQ(task->error().value(L"Message"), L"Could not install Echo Lane.");
  ASSERT_TRUE(task->error().cause);
  EXPECT_EQ(task->error().cause->value(L"Message"),
            L"Cannot remove files from root. Please check installation folders.");
  EXPECT_EQ(test::loggedCount(L":WARN] "), warnings + 1);
  EXPECT_FALSE(test::present(shallow.folder));
}

TEST_F(PluginTasksTest, CoreAndBankInstallations) {
  EXPECT_EQ(installTask("x.zip", T::bank)->statusText(), L"Installing Content Bank \"Echo Lane\"...");
  EXPECT_EQ(installTask("x.zip", T::driftcell)->missingText(), L"Echo Lane is missing Driftcell files.");

  // The core leaves the user's folders alone (no empty presets folder); only
  // the account's download cache is there.
  test::ZipBuilder().file("EchoLane.core/Contents/Info.plist", "core").write(served("Core.zip"));
  auto core = installTask("Core.zip", T::driftcell);
  test::runToEnd(*core);
  EXPECT_EQ(test::readFile(core->targetPath() + "/Contents/Info.plist"), "core");
  EXPECT_EQ(test::folderNames(sandbox.home()), Names{".cache"});
}

TEST_F(PluginTasksTest, UninstallationRemovesOneBundle) {
  const std::string target = bundle(T::vst3, "EchoLane");
  test::writeBundle(target, "1.0.0");
  PluginFormat shallow = format(T::vst3);
  shallow.folder = "/corvalynth-test-nowhere";  // too close to the root for any command

  struct Case {
    PluginFormat format;
    TaskState state;
    std::wstring cause;
  };
  const Case cases[] = {
      {format(T::vst3), TaskState::done, L""},
      {format(T::vst3), TaskState::done, L""},  // nothing left to remove
      {shallow, TaskState::failed, L"Cannot remove files from root. Please check installation folders."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.folder);
    auto task = boost::make_shared<PluginUninstallationTask>(commandClient, L"echolane", L"Echo Lane", L"EchoLane",
                                                             c.format);
    EXPECT_EQ(task->statusText(), L"Uninstalling Echo Lane...");
    task->runUntilDone();
    EXPECT_EQ(task->state(), c.state) << test::stateText(*task);
    EXPECT_EQ(task->progress(), 0.0f);
    EXPECT_EQ(task->missingText(), L"");
    if (c.cause.empty()) {
      EXPECT_TRUE(task->error().empty());
    } else {
      EXPECT_EQ(task->error().fields, (Error::Fields{{L"Message", L"Could not remove Echo Lane." + kRemovalAdvice}}));
      ASSERT_TRUE(task->error().cause);
      EXPECT_EQ(task->error().cause->value(L"Message"), c.cause);
    }
  }
  EXPECT_FALSE(test::present(target));
  EXPECT_FALSE(test::present(shallow.folder));
}

TEST_F(PluginTasksTest, PresetsReplaceTheFactoryPresetsAndTheAuPresets) {
  auto first = presetTask("EchoLane-Presets-1.0.0.zip");
  EXPECT_EQ(first->missingText(), L"Echo Lane presets are missing.");
  EXPECT_EQ(first->statusText(), L"Installing Echo Lane...");
  EXPECT_EQ(first->progress(), 0.0f);
  test::runToEnd(*first);
  EXPECT_EQ(first->missingText(), L"");
  EXPECT_LE(first->progress(), 0.9f);

  test::writeFile(presetsFolder() + "/Old.cvlpreset", "old");
  test::writeFile(auPresets() + "/Old.aupreset", "old");
  test::runToEnd(*presetTask("EchoLane-Presets-1.1.0.zip"));
  EXPECT_EQ(test::folderNames(presetsFolder()), (Names{"Bass", "Init.cvlpreset", "Pads"}));
  test::expectMatchesPackage(served("EchoLane-Presets-1.1.0.zip"), "AUPresets", auPresets());

  // One spelling of the user presets folder, and nothing else in the home but
  // the account's download cache.
  EXPECT_EQ(test::folderNames(sandbox.home()), (Names{".cache", ".local"}));
  EXPECT_EQ(test::folderNames(sandbox.home() + "/.local/share"), Names{"corvalynth"});
  EXPECT_EQ(test::folderNames(paths().userPresetsFolder), Names{"Echo Lane"});

  // Without AU presets nothing below the home folder is touched.
  fs::remove_all(sandbox.home() + "/.local");
  test::runToEnd(*presetTask("GlassPad-Presets-1.1.0.zip", L"Glass Pad"));
  EXPECT_EQ(test::folderNames(sandbox.home()), Names{".cache"});
  EXPECT_EQ(test::folderNames(presetsFolder()), (Names{"Bass", "Init.cvlpreset", "Pads"}));

  // With AU off the AU presets are dropped, not written to the user's folder.
  auto withoutAu = boost::make_shared<PresetInstallationTask>(commandClient, dataLoader, L"echolane", L"Echo Lane",
                                                              L"EchoLane-Presets-1.1.0.zip", presetsFolder(), "");
  test::runToEnd(*withoutAu);
  EXPECT_EQ(test::folderNames(sandbox.home()), Names{".cache"});
  EXPECT_EQ(test::folderNames(presetsFolder()), (Names{"Bass", "Init.cvlpreset", "Pads"}));
}

// A rerun keeps factory presets that are what the package holds but for its
// AU presets, and puts back only AU presets that are not what it holds there
// (changed, one too many, removed); a package without AU presets leaves the
// user's folder alone.
TEST_F(PluginTasksTest, ARerunKeepsIntactFactoryPresetsAndPutsBackOnlyTheAuPresets) {
  const std::string package = "EchoLane-Presets-1.1.0.zip";
  test::runToEnd(*presetTask(package));
  const test::HeldFile factoryPreset(presetsFolder() + "/Bass/Deep Sub.cvlpreset");
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"nothing", [] {}},
      {"a changed byte", [&] { ASSERT_TRUE(test::changeMiddleByte(auPresets() + "/Init.aupreset")); }},
      {"one too many", [&] { test::writeFile(auPresets() + "/Bass/Old.aupreset", "old"); }},
      {"removed", [&] { fs::remove_all(auPresets()); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    change();
    test::runToEnd(*presetTask(package));
    EXPECT_TRUE(factoryPreset.stillAtItsPath());
    test::expectMatchesPackage(served(package), "AUPresets", auPresets());
  }

  fs::remove_all(sandbox.home() + "/.local");
  for (int run = 0; run < 2; ++run) test::runToEnd(*presetTask("GlassPad-Presets-1.1.0.zip", L"Glass Pad"));
  EXPECT_EQ(test::folderNames(sandbox.home()), Names{".cache"});
}

TEST_F(PluginTasksTest, PresetsGoToTheUserFolderOnlyWhileAuIsOn) {
  const auto userFolderOf = [&](const PluginTaskList& tasks) {
    for (const auto& task : tasks) {
      if (auto presets = boost::dynamic_pointer_cast<PresetInstallationTask>(task)) return presets->userPresetsFolder();
    }
    return std::string("no preset task");
  };
  EXPECT_EQ(userFolderOf(generate(L"echolane", 0x010100)), paths().userPresetsFolder);
  configuration->setFormatFolder(T::au, "");
  EXPECT_EQ(userFolderOf(generate(L"echolane", 0x010100)), "");
}

TEST_F(PluginTasksTest, PresetFailures) {
  serveTruncated("Truncated.zip", "EchoLane-Presets-1.1.0.zip");

  auto missing = presetTask("Missing.zip");
  missing->runUntilDone();
  EXPECT_EQ(missing->state(), TaskState::failed);
  EXPECT_EQ(missing->error().value(L"Message"), L"Could not load factory presets for Echo Lane.");
  EXPECT_EQ(test::loggedCount(L"\nCould not load factory presets for Echo Lane."), 1u);

  // A broken package leaves no half set of presets that would pass for installed.
  auto broken = presetTask("Truncated.zip");
  broken->runUntilDone();
  EXPECT_EQ(broken->state(), TaskState::failed);
  EXPECT_EQ(broken->error().value(L"Message"), L"Could not install factory presets for Echo Lane.");
  EXPECT_FALSE(test::present(presetsFolder()));
  EXPECT_EQ(test::folderNames(fs::path(presetsFolder()).parent_path().string()), Names{});
  EXPECT_EQ(broken->missingText(), L"Echo Lane presets are missing.");

  test::runToEnd(*presetTask("EchoLane-Presets-1.0.0.zip"));
  // A user presets folder that cannot be made fails the task with the
  // command's own error; the factory presets stay.
  fs::remove_all(sandbox.home() + "/.local");
  test::writeFile(sandbox.home() + "/.local/share", "a file where a folder belongs");
  auto blocked = presetTask("EchoLane-Presets-1.1.0.zip");
  blocked->runUntilDone();
  EXPECT_EQ(blocked->state(), TaskState::failed);
  EXPECT_NE(blocked->error().value(L"Message").find(L"Not a directory"), std::wstring::npos)
      << wideToUtf8(blocked->error().toText());
  EXPECT_TRUE(test::present(presetsFolder() + "/Init.cvlpreset"));
}

// The installed factory presets go only once the new package was read
// whole: one cut in the middle (as a download served whole) or with a
// damaged member fails with the reason, and an empty one installs nothing
// and fails nothing. The presets of the earlier release stay, byte for byte,
// and so do the AU presets in the user's folder.
TEST_F(PluginTasksTest, APresetsPackageThatCannotBeUsedLeavesTheInstalledPresets) {
  serveTruncated("Truncated.zip", "EchoLane-Presets-1.1.0.zip");
  std::string damaged = test::readFile(served("EchoLane-Presets-1.1.0.zip"));
  test::damageEntry(damaged, "Pads/Glass Air.cvlpreset");
  test::writeFile(served("Damaged.zip"), damaged);
  test::ZipBuilder().write(served("Empty.zip"));
  test::ZipBuilder().folder("Bass/").folder("AUPresets/").write(served("Folders.zip"));
  test::runToEnd(*presetTask("EchoLane-Presets-1.0.0.zip"));
  const std::vector<std::string> installed = test::treeBelow(presetsFolder());
  const std::vector<std::string> auInstalled = test::treeBelow(auPresets());
  ASSERT_FALSE(installed.empty());
  ASSERT_FALSE(auInstalled.empty());
  struct Case {
    const char* package;
    const wchar_t* cause;  // in the error; none: the task is done
  };
  for (const Case& c : {Case{"Truncated.zip", L"Unable to read zip file"},
                        Case{"Damaged.zip", L"Pads/Glass Air.cvlpreset"}, Case{"Empty.zip", nullptr},
                        Case{"Folders.zip", nullptr}}) {
    SCOPED_TRACE(c.package);
    auto task = presetTask(c.package);
    task->runUntilDone();
    if (c.cause) {
      EXPECT_EQ(task->state(), TaskState::failed);
      EXPECT_EQ(task->error().value(L"Message"), L"Could not install factory presets for Echo Lane.");
      EXPECT_NE(task->error().toText().find(c.cause), std::wstring::npos) << wideToUtf8(task->error().toText());
    } else {
      EXPECT_EQ(task->state(), TaskState::done) << test::stateText(*task);
    }
    EXPECT_EQ(test::treeBelow(presetsFolder()), installed);
    EXPECT_EQ(test::treeBelow(auPresets()), auInstalled);
    EXPECT_EQ(test::folderNames(fs::path(presetsFolder()).parent_path().string()), Names{"Factory Presets"});
    EXPECT_EQ(task->missingText(), L"");
  }
}

// An empty support package installs nothing and fails nothing: the
// installed folder and its marker stay, and where none is installed
// nothing is made.
TEST_F(PluginTasksTest, AnEmptyDependencyPackageInstallsNothing) {
  test::ZipBuilder().write(served("Empty.zip"));
  auto first = dependencyTask("Empty.zip");
  test::runToEnd(*first);
  EXPECT_FALSE(test::present(dependencyFolder()));
  EXPECT_FALSE(test::present(marker()));

  test::runToEnd(*dependencyTask("CorvaRuntime-1.1.0.zip"));
  const std::vector<std::string> installed = test::treeBelow(paths().dataFolder + "dependencies");
  auto empty = dependencyTask("Empty.zip");
  test::runToEnd(*empty);
  EXPECT_EQ(test::treeBelow(paths().dataFolder + "dependencies"), installed);
  EXPECT_EQ(test::readFile(marker()), "CorvaRuntime-1.1.0.zip");
  EXPECT_EQ(empty->missingText(), L"");
}

TEST_F(PluginTasksTest, DependencyStatesOnDisk) {
  const std::string package = "CorvaRuntime-1.1.0.zip";
  const std::string dependencies = paths().dataFolder + "dependencies";
  const auto sentinel = [&] { test::writeFile(dependencyFolder() + "/sentinel", "earlier files"); };
  const auto leftOvers = [&] {
    const auto task = dependencyTask(package);
    for (const std::string& path : {task->stagingPath(), task->asidePath()}) {
      test::writeFile(path + "/lib/Stray.dylib", "left over");
    }
  };
  struct Case {
    std::string name;
    std::function<void()> setUp;
    bool unpacks;
    bool needsRoot = false;
  };
  const Case cases[] = {
      {"absent", [] {}, true},
      {"installed", [&] { sentinel(); test::writeFile(marker(), package); }, false},
      {"older marker", [&] { sentinel(); test::writeFile(marker(), "CorvaRuntime-1.0.0.zip"); }, true},
      {"folder without marker", [&] { sentinel(); }, true},
      {"marker without folder", [&] { test::writeFile(marker(), "CorvaRuntime-1.0.0.zip"); }, true},
      {"unreadable marker", [&] { sentinel(); fs::create_directories(marker()); }, true},
      // What an interrupted run left unpacked or aside never passes into the folder.
      {"left-overs of an interrupted run",
       [&] { sentinel(); test::writeFile(marker(), "CorvaRuntime-1.0.0.zip"); leftOvers(); }, true},
      {"left-overs beside the installed package", [&] { sentinel(); test::writeFile(marker(), package); leftOvers(); },
       false},
      // A folder that another account has put in the installed one's place, or may change.
      {"another account's folder",
       [&] {
         sentinel();
         test::writeFile(marker(), package);
         ASSERT_EQ(::chown(dependencyFolder().c_str(), 65534, 65534), 0);
       },
       true, true},
      {"folder writable by others",
       [&] {
         sentinel();
         test::writeFile(marker(), package);
         ASSERT_EQ(::chmod(dependencyFolder().c_str(), 0777), 0);
       },
       true},
      // Anyone may rename the installed folder away and put another in its place.
      {"folder of dependencies writable by others",
       [&] {
         sentinel();
         test::writeFile(marker(), package);
         ASSERT_EQ(::chmod((paths().dataFolder + "dependencies").c_str(), 0777), 0);
       },
       true},
      {"folder of dependencies of another account",
       [&] {
         sentinel();
         test::writeFile(marker(), package);
         ASSERT_EQ(::chown((paths().dataFolder + "dependencies").c_str(), 65534, 65534), 0);
       },
       true, true},
      // Only its owner may rename entries in a sticky folder.
      {"installed under a sticky folder of dependencies",
       [&] {
         sentinel();
         test::writeFile(marker(), package);
         ASSERT_EQ(::chmod((paths().dataFolder + "dependencies").c_str(), 01777), 0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !test::runsAsRoot()) continue;
    fs::remove_all(dependencies);
    c.setUp();
    auto task = dependencyTask(package);
    const bool leftBehind = test::present(task->stagingPath());
    const std::size_t commands = test::loggedCount(L"Executing command: ");
    test::runToEnd(*task);
    EXPECT_EQ(task->missingText(), L"");
    if (c.unpacks) {
      test::expectMatchesPackage(served(package), "", dependencyFolder());
      EXPECT_EQ(test::readFile(marker()), package);
    } else {
      // Only left-overs are removed.
      EXPECT_EQ(test::loggedCount(L"Executing command: "), commands + (leftBehind ? 2 : 0));
      EXPECT_TRUE(test::present(dependencyFolder() + "/sentinel"));
    }
    EXPECT_FALSE(test::present(task->stagingPath()));
    EXPECT_FALSE(test::present(task->asidePath()));
  }
  EXPECT_EQ(test::loggedCount(L":WARN] Could not load \"" + utf8ToWide(marker()) + L"\".\n"), 1u);
  SKIP_UNLESS_ROOT("to give a folder to another account");
}

TEST_F(PluginTasksTest, AFailedDependencyLeavesNothingThatPassesForInstalled) {
  // The marker already names the package, but its folder is gone.
  test::writeFile(marker(), "Broken.zip");
  test::ZipBuilder()
      .file("lib/libCorvaRuntime.1.dylib", "half the files")
      .file("share/../../../Escaped.txt", "outside")
      .write(served("Broken.zip"));
  auto task = dependencyTask("Broken.zip");
  EXPECT_EQ(task->missingText(), L"Some additional files (CorvaRuntime) are missing.");
  task->runUntilDone();
  EXPECT_EQ(task->state(), TaskState::failed);
  EXPECT_EQ(task->error().value(L"Message"), L"Could not install additional files (CorvaRuntime).");
  EXPECT_EQ(test::loggedCount(L"\nCould not install additional files (CorvaRuntime)."), 1u);
  EXPECT_FALSE(test::present(dependencyFolder()));
  EXPECT_EQ(task->missingText(), L"Some additional files (CorvaRuntime) are missing.");

  auto unfetched = dependencyTask("Missing.zip");
  unfetched->runUntilDone();
  EXPECT_EQ(unfetched->error().value(L"Message"), L"Could not load additional files (CorvaRuntime).");
}

// A package that cannot be unpacked whole, from its first member or part
// of the way through, leaves the installed folder and marker as they were.
TEST_F(PluginTasksTest, AFailedDependencyInstallationKeepsTheInstalledFilesAndMarker) {
  const std::string installed = "CorvaRuntime-1.0.0.zip";
  test::runToEnd(*dependencyTask(installed));
  serveTruncated("Truncated.zip", "CorvaRuntime-1.1.0.zip");
  test::ZipBuilder()
      .file("lib/libcorvaruntime.1.dylib", "the new library")
      .entry("share/data.bin", std::string(5000, 'q'), 0x81A40000u)
      .write(served("Damaged.zip"));
  std::string damaged = test::readFile(served("Damaged.zip"));
  test::damageEntry(damaged, "share/data.bin");
  test::writeFile(served("Damaged.zip"), damaged);
  test::ZipBuilder()
      .file("lib/libcorvaruntime.1.dylib", "the new library")
      .file("share/../../../Escaped.txt", "outside")
      .write(served("Escaping.zip"));

  for (const char* package : {"Truncated.zip", "Damaged.zip", "Escaping.zip"}) {
    SCOPED_TRACE(package);
    const std::size_t logged = test::loggedCount(L"\nCould not install additional files (CorvaRuntime).");
    auto task = dependencyTask(package);
    task->runUntilDone();
    EXPECT_EQ(task->state(), TaskState::failed);
    EXPECT_EQ(task->error().value(L"Message"), L"Could not install additional files (CorvaRuntime).");
    EXPECT_EQ(test::loggedCount(L"\nCould not install additional files (CorvaRuntime)."), logged + 1);
    test::expectMatchesPackage(served(installed), "", dependencyFolder());
    EXPECT_EQ(test::readFile(marker()), installed);
    EXPECT_EQ(test::folderNames(paths().dataFolder + "dependencies"),
              (Names{"CorvaRuntime", "CorvaRuntime.installed"}));
    EXPECT_EQ(task->missingText(), L"");
  }
}

// A run stopped between the two renames of the swap left the installed
// folder aside and none in place. The next run brings it back before
// anything else, whether it then fails, cannot fetch its package or finds
// that package installed.
TEST_F(PluginTasksTest, ADependencySwapInterruptedBetweenItsRenamesIsRepaired) {
  const std::string installed = "CorvaRuntime-1.0.0.zip";
  test::runToEnd(*dependencyTask(installed));
  serveTruncated("Truncated.zip", "CorvaRuntime-1.1.0.zip");
  struct Case {
    std::string package;
    TaskState outcome;
  };
  for (const Case& c : {Case{"Truncated.zip", TaskState::failed}, Case{"Missing.zip", TaskState::failed},
                        Case{installed, TaskState::done}}) {
    SCOPED_TRACE(c.package);
    auto task = dependencyTask(c.package);
    fs::rename(task->dependencyFolder(), task->asidePath());
    test::writeFile(task->stagingPath() + "/lib/libcorvaruntime.1.dylib", "half unpacked");
    task->runUntilDone();
    EXPECT_EQ(task->state(), c.outcome) << test::stateText(*task);
    test::expectMatchesPackage(served(installed), "", dependencyFolder());
    EXPECT_EQ(test::readFile(marker()), installed);
    EXPECT_FALSE(test::present(task->asidePath()));
  }
  EXPECT_EQ(test::folderNames(paths().dataFolder + "dependencies"), (Names{"CorvaRuntime", "CorvaRuntime.installed"}));
}

TEST_F(PluginTasksTest, DependencyStatusFollowsTheFetch) {
  const std::string package = "CorvaRuntime-1.1.0.zip";
  const std::size_t size = test::readFile(served(package)).size();
  // The transfer pauses at 37.4 percent until the test has seen it there,
  // and then goes on.
  detail::stallTimeoutSeconds = test::eventWaitLimitSeconds();
  server->script("files/releases/" + package, R"({"stall_after": )" + std::to_string(size * 374 / 1000) +
                                                  R"(, "stall_seconds": 86400, "resume_after_stall": true})");
  auto task = dependencyTask(package);
  EXPECT_EQ(task->statusText(), L"Installing additional files...");
  EXPECT_EQ(task->progress(), 0.0f);

  std::thread worker([task] { task->runUntilDone(); });
  std::wstring shown;
  test::pollUntil(
      [&] {
        shown = task->statusText();
        return isFinal(task->state()) || shown == L"Downloading additional files (37%)";
      },
      test::eventWaitLimit(), std::chrono::milliseconds(5));
  // The status may show before the server has begun its stall.
  test::pollUntil([&] { return isFinal(task->state()) || server->releaseStalls() > 0; });
  worker.join();
  EXPECT_EQ(shown, L"Downloading additional files (37%)");
  EXPECT_EQ(task->state(), TaskState::done) << test::stateText(*task);
  EXPECT_EQ(task->statusText(), L"Installing additional files...");
  EXPECT_FLOAT_EQ(task->progress(), 0.9f);
}

TEST_F(PluginTasksTest, APackageFetchedAheadIsTakenByItsTaskWhichAloneReportsItsFailure) {
  auto task = installTask("EchoLane-1.0.0.zip");
  auto missing = installTask("Missing-1.0.0.zip");
  missing->fetchAhead();
  task->fetchAhead();
  // The same future as the task's.
  const auto early = dataLoader->loadFile(L"files/releases/Missing-1.0.0.zip", L"Missing-1.0.0.zip", true, true);
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return isFinal(early->state()); }));
  // The failed download waits for its task: nothing fails before it runs.
  EXPECT_EQ(missing->state(), TaskState::pending);
  EXPECT_TRUE(missing->error().empty());

  test::runToEnd(*task);
  EXPECT_EQ(server->requestsFor("files/releases/EchoLane-1.0.0.zip").size(), 1u);
  missing->runUntilDone();
  EXPECT_EQ(missing->state(), TaskState::failed);
  EXPECT_EQ(missing->error().value(L"Message"), L"Could not install Echo Lane.");
  // Its own early download, not a second one.
  EXPECT_EQ(server->requestsFor("files/releases/Missing-1.0.0.zip").size(), 1u);
}

TEST_F(PluginTasksTest, CancellingATaskStopsTheDownloadBegunAheadForIt) {
  detail::stallTimeoutSeconds = test::eventWaitLimitSeconds();
  // A stall longer than the case may run: only the cancel can end the transfer.
  server->script("files/releases/EchoLane-1.0.0.zip", R"({"stall_after": 1000, "stall_seconds": 86400})");
  auto task = installTask("EchoLane-1.0.0.zip");
  task->fetchAhead();
  const auto early = dataLoader->loadFile(L"files/releases/EchoLane-1.0.0.zip", L"EchoLane-1.0.0.zip", true, true);
  ASSERT_TRUE(test::pumpMainLoopUntil(
      [&] { return !server->requestsFor("files/releases/EchoLane-1.0.0.zip").empty(); }));

  task->cancel();
  // The stalled transfer ends.
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return isFinal(early->state()); }));
  EXPECT_EQ(early->state(), TaskState::cancelled);
  task->runUntilDone();
  EXPECT_EQ(task->state(), TaskState::cancelled);
}

}  // namespace
}  // namespace corvalynth
