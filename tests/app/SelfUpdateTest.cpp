// The self-update through the built program against the server stand-in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <boost/filesystem/operations.hpp>
#include <ctime>

#include "foundation/files/BundleInfo.h"
#include "foundation/files/Paths.h"
#include "tests/app/ProgramRunner.h"
#include "tests/support/Fixtures.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/ZipBuilder.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;

constexpr char kPackage[] = "files/Corvalynth Installer.zip";

std::string copyIn(const test::InstallerSandbox& sandbox) {
  return sandbox.dataFolder() + "Corvalynth Installer.app";
}

// Where the account's runs keep the installer package.
std::string cachedPackage() {
  return paths().userCacheFolder + "installer.update";
}

mode_t permissionsOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(SelfUpdate, FromOutsideTheDataFolderTheProgramCopiesItself) {
  // The relaunched copy of the interactive run would open the installer
  // window on a display and stay; without one it ends at once.
  test::ScopedEnvironment noDisplay("DISPLAY", nullptr);
  test::ScopedEnvironment noWayland("WAYLAND_DISPLAY", nullptr);
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "interactive");
    test::InstallerSandbox sandbox;
    sandbox.server().script(kPackage, R"({"status": 404})");
    const test::ProgramResult result =
        sandbox.run(quiet ? std::vector<std::string>{"--quiet", "install"} : std::vector<std::string>{});
    EXPECT_EQ(result.exitCode, 2) << result.output;

    const std::string log = sandbox.log();
    for (const char* line : {":INFO] Not launched from corvaLynth folder\n", ":INFO] Existing version: 0\n",
                             ":INFO] This version:     131840\n", ":INFO] Updating installer from this version\n",
                             ":WARN] No such file or directory\n"}) {
      EXPECT_EQ(test::countOf(log, line), 1u) << line << log;
    }
    EXPECT_EQ(fs::file_size(test::bundleExecutable(copyIn(sandbox))),
              fs::file_size(test::bundleExecutable(test::builtBundlePath())));
    if (quiet) {
      EXPECT_EQ(log.find("Relaunching new version..."), std::string::npos);
      EXPECT_EQ(result.output, "") << "a quiet run prints nothing";
    } else {
      // The copy ran with this run's arguments and "--skipUpdate", and its
      // start-up shared the data folder without opening the code to others.
      EXPECT_TRUE(sandbox.waitForLog(":INFO] Raw command line arguments: [--skipUpdate]\n")) << sandbox.log();
      EXPECT_EQ(permissionsOf(test::bundleExecutable(copyIn(sandbox))), 0755u);
      EXPECT_EQ(permissionsOf(sandbox.dataFolder() + "corvaLynth.log"), 0666u);
    }
  }
}

TEST(SelfUpdate, FromTheCopyAnEqualPackageIsIgnoredAndNotFetchedAgain) {
  test::InstallerSandbox sandbox;  // the demo package is this build's version
  test::copyBundle(test::builtBundlePath(), copyIn(sandbox));

  test::ProgramResult result = sandbox.runBundle(copyIn(sandbox), {"--quiet", "install"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  std::string log = sandbox.log();
  EXPECT_NE(log.find(":INFO] Launched from corvaLynth folder\n"), std::string::npos);
  EXPECT_NE(log.find(":INFO] Web version:      131840\n"), std::string::npos);
  EXPECT_NE(log.find(":INFO] Ignoring web version since it seems older\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(sandbox.dataFolder() + "installer.old"));

  // A later start asks again, conditionally (the stored copy counts as current
  // only within the run that fetched it).
  const std::string meta = cachedPackage() + ".meta";
  const utimbuf past{std::time(nullptr) - 60, std::time(nullptr) - 60};
  ASSERT_EQ(::utime(meta.c_str(), &past), 0);
  sandbox.server().clearRequests();
  result = sandbox.runBundle(copyIn(sandbox), {"--quiet", "install"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  const auto requests = sandbox.server().requestsFor(kPackage);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].status, 304);
}

// The stored package, replaced by a newer one of another account's (its
// ".meta" kept), would become root's copy that every account runs: it is
// fetched again whole and the copy stays.
TEST(SelfUpdate, APackageAnotherAccountReplacedIsFetchedAgainAndNotInstalled) {
  SKIP_UNLESS_ROOT("to give a file to another account");
  test::InstallerSandbox sandbox;  // the demo package is this build's version
  test::copyBundle(test::builtBundlePath(), copyIn(sandbox));
  test::ProgramResult result = sandbox.runBundle(copyIn(sandbox), {"--quiet", "install"});
  ASSERT_EQ(result.exitCode, 0) << result.output;

  const std::string planted = sandbox.root().base() + "/planted";
  test::buildInstallerPackage(planted, "2.4.0");
  const std::string package = cachedPackage();
  fs::copy_file(planted + "/" + kPackage, package, fs::copy_options::overwrite_existing);
  ASSERT_EQ(::chown(package.c_str(), 12345, 12345), 0);
  const std::string meta = package + ".meta";
  const utimbuf past{std::time(nullptr) - 60, std::time(nullptr) - 60};
  ASSERT_EQ(::utime(meta.c_str(), &past), 0);
  sandbox.server().clearRequests();

  result = sandbox.runBundle(copyIn(sandbox), {"--quiet", "install"});
  EXPECT_EQ(result.exitCode, 0) << result.output << sandbox.log();
  const auto requests = sandbox.server().requestsFor(kPackage);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].status, 200);
  EXPECT_EQ(requests[0].ifNoneMatch, "");
  EXPECT_EQ(readBundleInfo(copyIn(sandbox)).version, 0x020300u);
  EXPECT_FALSE(fs::exists(sandbox.dataFolder() + "installer.old"));
}

TEST(SelfUpdate, ANewerPackageReplacesTheCopy) {
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "interactive");
    test::InstallerSandbox sandbox;
    test::buildInstallerPackage(sandbox.www(), "2.4.0");
    test::copyBundle(test::builtBundlePath(), copyIn(sandbox));
    const std::string launchLog = sandbox.root().base() + "/launches.txt";
    test::ScopedEnvironment recordLaunches("CORVALYNTH_LAUNCH_LOG", launchLog.c_str());

    const test::ProgramResult result = sandbox.runBundle(
        copyIn(sandbox), quiet ? std::vector<std::string>{"--quiet", "install"} : std::vector<std::string>{"(tag)"});
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_EQ(readBundleInfo(copyIn(sandbox)).version, 0x020400u);
    EXPECT_EQ(readBundleInfo(sandbox.dataFolder() + "installer.old").version, 0x020300u);
    EXPECT_NE(sandbox.log().find(":INFO] Updating installer from web version\n"), std::string::npos);
    EXPECT_EQ(test::readFile(launchLog), quiet ? "" : "2.4.0\t(tag)\t--skipUpdate\n");

    if (!quiet) {
      // A later start from elsewhere clears the old copy away, and an older
      // program leaves the newer copy alone.
      const test::ProgramResult later = sandbox.run({"--quiet", "install"});
      EXPECT_EQ(later.exitCode, 2) << later.output;
      const std::string log = sandbox.log();
      EXPECT_NE(log.find(":INFO] Found old installer, removing...\n"), std::string::npos);
      EXPECT_FALSE(fs::exists(sandbox.dataFolder() + "installer.old"));
      EXPECT_EQ(test::countOf(log, "Updating installer from this version"), 0u);
      EXPECT_EQ(readBundleInfo(copyIn(sandbox)).version, 0x020400u);
    }
  }
}

// A run killed while it swapped a copy in, where the file system cannot
// exchange two names, left the old copy aside and none in its place: the next
// start puts it back before anything else, and decides with it. Without a
// package to tell it by, a newer copy that is not this program is not
// started: the run goes on here.
TEST(SelfUpdate, TheStartPutsBackTheOldCopyWhenNoneIsInPlace) {
  test::InstallerSandbox sandbox;
  sandbox.server().script(kPackage, R"({"status": 404})");
  const std::string old = sandbox.dataFolder() + "installer.old";
  test::copyBundle(test::builtBundlePath(), old);
  std::string plist = test::readFile(old + "/Contents/Info.plist");
  const std::string version = "<string>2.3.0</string>";
  for (std::size_t at = plist.find(version); at != std::string::npos; at = plist.find(version, at)) {
    plist.replace(at, version.size(), "<string>2.4.0</string>");
  }
  test::writeFile(old + "/Contents/Info.plist", plist);

  const test::ProgramResult result = sandbox.run({"--quiet", "install"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  const std::string log = sandbox.log();
  EXPECT_NE(log.find(":INFO] Found no installer copy; putting back the old installer " + old + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(":INFO] Existing version: 132096\n"), std::string::npos) << log;
  EXPECT_NE(log.find(":WARN] Going on without starting the installer's copy " + copyIn(sandbox) + ": it is neither"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Updating installer from this version"), std::string::npos) << "an older one copies nothing";
  EXPECT_EQ(readBundleInfo(copyIn(sandbox)).version, 0x020400u);
  EXPECT_FALSE(fs::exists(old));
}

TEST(SelfUpdate, AnIncompletePackageLeavesTheWorkingCopy) {
  test::InstallerSandbox sandbox;
  test::ZipBuilder()
      .file("Contents/Info.plist",
            "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>Corvalynth Installer</string>"
            "<key>CFBundleShortVersionString</key><string>2.4.0</string></dict></plist>")
      .write(sandbox.www() + "/" + kPackage);
  test::copyBundle(test::builtBundlePath(), copyIn(sandbox));

  const test::ProgramResult result = sandbox.runBundle(copyIn(sandbox), {"--quiet", "install"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(sandbox.log().find(":WARN] The new installer was not used: it holds no runnable executable\n"),
            std::string::npos);
  EXPECT_EQ(readBundleInfo(copyIn(sandbox)).version, 0x020300u);
  EXPECT_EQ(fs::file_size(test::bundleExecutable(copyIn(sandbox))),
            fs::file_size(test::bundleExecutable(test::builtBundlePath())));
  EXPECT_FALSE(fs::exists(sandbox.dataFolder() + "installer.old"));
}

TEST(SelfUpdate, AnOfflinePayloadReplacesTheServer) {
  test::InstallerSandbox sandbox;
  test::runFixtureBuilder({"payload", sandbox.www()});
  const std::string volume = sandbox.root().path("Volumes/Corvalynth Installer");
  test::copyBundle(test::builtBundlePath(), volume + "/Corvalynth Installer.app");
  fs::copy_file(sandbox.www() + "/.payload", volume + "/.payload");

  const test::ProgramResult result = sandbox.runBundle(volume + "/Corvalynth Installer.app", {});
  EXPECT_EQ(result.exitCode, 2) << result.output;
  EXPECT_NE(sandbox.log().find(":INFO] Has offline payload, skipping installer update...\n"), std::string::npos);
  EXPECT_TRUE(sandbox.server().requestsFor(kPackage).empty());
  EXPECT_TRUE(fs::exists(downloadCacheFolder() + "/index.json"));
  EXPECT_TRUE(sandbox.waitForLog(":INFO] Raw command line arguments: [--skipUpdate, --offlineMode]\n"))
      << sandbox.log();

  // A payload that cannot be unpacked says why; the run goes on without it.
  test::writeFile(volume + "/.payload", "PK\3\4 cut short");
  const test::ProgramResult broken = sandbox.runBundle(volume + "/Corvalynth Installer.app", {"--quiet", "install"});
  EXPECT_EQ(broken.exitCode, 2) << broken.output;
  const std::string log = sandbox.log();
  EXPECT_NE(log.find(":WARN] Could not deploy the offline payload:\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Unable to read zip file"), std::string::npos) << log;
}

}  // namespace
}  // namespace corvalynth
