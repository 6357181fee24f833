// Installation where folders refuse the installer's user: the commands then
// go through the privileged command client, a copy of this test program
// started by a stand-in for the elevation launcher. The refusals are real:
// the installer's side runs on a thread without root's file capabilities.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <cstdlib>
#include <optional>
#include <regex>

#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "privileged/CommandTask.h"
#include "repository/Plugin.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/privileged/WithoutFileOverride.h"
#include "tests/repository/install/InstallTestSupport.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
using T = PluginFormatType;
using Names = std::vector<std::string>;

constexpr char kLauncherVariable[] = "CORVALYNTH_ELEVATION_LAUNCHER";

class PrivilegedInstallTest : public test::InstallTest {
 protected:
  void SetUp() override {
    writeScript("launcher", "exec \"$@\"");
    writeScript("refusing", "exit 126");  // the user dismissed the request
    useLauncher("launcher");
  }

  void writeScript(const std::string& name, const std::string& body) {
    test::writeFile(sandbox.path("bin/" + name), "#!/bin/sh\n" + body + "\n");
    ::chmod(sandbox.path("bin/" + name).c_str(), 0755);
  }
  void useLauncher(const std::string& name) { setenv(kLauncherVariable, sandbox.path("bin/" + name).c_str(), 1); }
  // A plug-in folder that only root's file capabilities could write to.
  void lock(const std::string& folder) {
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  }

 private:
  test::ScopedEnvironment launcherSetting_{kLauncherVariable, nullptr};
};

#define RUN_REFUSED(...)                                                                     \
  if (const std::string reason = test::runWithoutFileOverride(__VA_ARGS__); !reason.empty()) \
  GTEST_SKIP() << reason

TEST_F(PrivilegedInstallTest, LockedPluginFoldersAreServedByTheCommandClient) {
  lock(format(T::au).folder);
  lock(format(T::vst3).folder);
  boost::shared_ptr<Plugin> echo = plugin(L"echolane");
  RUN_REFUSED([&] {
    install(L"echolane", 0x010100);
    EXPECT_EQ(errors.text(), "");
    test::expectMatchesPackage(served("EchoLane-1.1.0.zip"), "EchoLane.component", bundle(T::au, "EchoLane"));
    test::expectMatchesPackage(served("EchoLane-1.1.0.zip"), "EchoLane.vst3", bundle(T::vst3, "EchoLane"));
    EXPECT_EQ(test::folderNames(format(T::vst3).folder), Names{"EchoLane.vst3"});
    EXPECT_EQ(echo->installedFormats(), (std::set<T>{T::vst3, T::au}));

    echo->uninstall(executor, commandClient);
    EXPECT_EQ(errors.text(), "");
  });
  EXPECT_EQ(test::folderNames(format(T::au).folder), Names{});
  EXPECT_EQ(test::folderNames(format(T::vst3).folder), Names{});
  EXPECT_EQ(echo->installedVersion(), 0u);

  // One client did the unpacking, the swap and the removal.
  const std::wstring log = readLogFile();
  EXPECT_EQ(test::countOf(log, L":INFO] Launching process (1): "), 1u);
  for (const wchar_t* word : {L"unzip", L"move", L"delete"}) {
    const std::wregex received(L":INFO\\] Received message: \\[\\d+, " + std::wstring(word) + L", ");
    EXPECT_TRUE(std::regex_search(log, received)) << wideToUtf8(word);
  }
}

TEST_F(PrivilegedInstallTest, ADismissedPasswordPromptNamesThePluginAndTheFolderAndInstallsNothing) {
  const std::string folder = format(T::vst3).folder;
  lock(folder);
  useLauncher("refusing");
  auto task = installTask("EchoLane-1.1.0.zip");
  RUN_REFUSED([&] { task->runUntilDone(); });
  EXPECT_EQ(task->state(), TaskState::failed);
  EXPECT_EQ(task->error().toUserText().summary,
            L"Could not install Echo Lane.\nAdministrator rights are needed to write to " + utf8ToWide(folder) +
                L": the password prompt was dismissed.");
  EXPECT_EQ(test::folderNames(folder), Names{});
  EXPECT_EQ(task->missingText(), L"Echo Lane is missing VST3 files.");
}

TEST_F(PrivilegedInstallTest, TheSystemFoldersOfAnotherAccountAreServedByTheCommandClient) {
  // As on a user's machine: "/usr/local/lib" and "/opt" are the
  // administrator's, which this process may not write, and neither the
  // plug-in folders nor the data folder exist yet.
  const std::string lib = systemPath("/usr/local/lib");
  const std::string opt = systemPath("/opt");
  format(T::vst2).enabled = true;
  ASSERT_EQ(format(T::vst2).folder, lib + "/vst/Corvalynth");
  ASSERT_EQ(format(T::vst3).folder, lib + "/vst3/Corvalynth");
  const std::string aside = sandbox.path("data-aside");
  fs::rename(paths().dataFolder, aside);
  lock(lib);
  lock(opt);
  RUN_REFUSED([&] {
    // The run function's first step: the data folder.
    auto create = CommandTask::createFolder(*commandClient, paths().dataFolder);
    create->runUntilDone();
    EXPECT_EQ(create->state(), TaskState::done) << test::stateText(*create);
  });
  ASSERT_TRUE(fs::is_directory(paths().dataFolder));
  // The client ran it (its log went into the new folder).
  const std::wstring created = utf8ToWide(test::readFile(paths().dataFolder + "corvaLynth.log"));
  EXPECT_TRUE(std::regex_search(
      created, std::wregex(L":INFO\\] Received message: \\[\\d+, create, " + utf8ToWide(paths().dataFolder))))
      << wideToUtf8(created);
  commandClient = boost::make_shared<CommandClient>();  // that client ends; the next one logs into the kept folder
  fs::remove_all(paths().dataFolder);
  fs::rename(aside, paths().dataFolder);

  RUN_REFUSED([&] {
    install(L"echolane", 0x010100);
    EXPECT_EQ(errors.text(), "");
  });
  test::expectMatchesPackage(served("EchoLane-1.1.0.zip"), "EchoLane.vst/", lib + "/vst/Corvalynth/EchoLane.vst");
  test::expectMatchesPackage(served("EchoLane-1.1.0.zip"), "EchoLane.vst3", lib + "/vst3/Corvalynth/EchoLane.vst3");
  EXPECT_FALSE(test::present(sandbox.path("Library")));

  // The refused commands went to a client, which ran them.
  const std::wstring log = readLogFile();
  EXPECT_EQ(test::countOf(log, L":INFO] Launching process (1): "), 2u);
  EXPECT_TRUE(std::regex_search(log, std::wregex(L":INFO\\] Received message: \\[\\d+, unzip, ")));
}

// A stale folder is set aside whole, never unpacked over: one that cannot be
// removed then stays aside, and the run says why.
TEST_F(PrivilegedInstallTest, AStaleDependencyThatCannotBeRemovedIsReplacedWhole) {
  const std::string locked = dependencyFolder() + "/lib";
  test::writeFile(locked + "/libCorvaRuntime.1.dylib", "the older library");
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  test::writeFile(marker(), "CorvaRuntime-1.0.0.zip");
  useLauncher("refusing");
  auto task = dependencyTask("CorvaRuntime-1.1.0.zip");
  const std::wstring refused = L"\nAdministrator rights are needed to write to " +
                               utf8ToWide(fs::path(dependencyFolder()).parent_path().string());
  const std::size_t refusals = test::loggedCount(refused);
  RUN_REFUSED([&] { task->runUntilDone(); });
  EXPECT_EQ(task->state(), TaskState::done) << test::stateText(*task);
  test::expectMatchesPackage(served("CorvaRuntime-1.1.0.zip"), "", dependencyFolder());
  EXPECT_EQ(test::readFile(marker()), "CorvaRuntime-1.1.0.zip");
  EXPECT_EQ(test::readFile(task->asidePath() + "/lib/libCorvaRuntime.1.dylib"), "the older library");
  EXPECT_GT(test::loggedCount(refused), refusals);
}

// Root goes through no folder another account can change: an installed
// bundle in another account's sticky folder (whose owner may rename every
// entry) is left as it is, and the install says which folder stopped it.
TEST_F(PrivilegedInstallTest, AnInstalledBundleInAFolderOfAnotherAccountStaysAsItWas) {
  test::runToEnd(*installTask("EchoLane-1.0.0.zip"));
  const std::string folder = format(T::vst3).folder;
  const std::string target = bundle(T::vst3, "EchoLane");
  SKIP_UNLESS_ROOT("to give a file to another account");
  ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
  auto task = installTask("EchoLane-1.1.0.zip");
  RUN_REFUSED([&] { task->runUntilDone(); });
  EXPECT_EQ(task->state(), TaskState::failed);
  EXPECT_EQ(task->error().value(L"Message"), L"Could not install Echo Lane.");
  ASSERT_TRUE(task->error().cause);
  EXPECT_NE(task->error().cause->value(L"Message").find(L": '" + utf8ToWide(withoutClosingSlashes(folder)) +
                                                         L"' on its way is not root's alone"),
            std::wstring::npos)
      << wideToUtf8(task->error().cause->value(L"Message"));
  test::expectMatchesPackage(served("EchoLane-1.0.0.zip"), "EchoLane.vst3", target);
  EXPECT_EQ(test::folderNames(folder), Names{"EchoLane.vst3"});
}

}  // namespace
}  // namespace corvalynth
