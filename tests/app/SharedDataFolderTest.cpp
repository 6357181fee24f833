// The shared data folder through the built program: what another account of
// the machine can plant or change there must not become code this program
// installs or runs, and must not redirect or stall its runs. "Another
// account" is an unused user id that planted files are given for real.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <boost/filesystem/operations.hpp>

#include "foundation/files/Paths.h"
#include "server/Session.h"
#include "tests/app/ProgramRunner.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/ZipBuilder.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;

constexpr uid_t kOtherAccount = 12345;
const std::vector<std::string> kInstallAll{"--skipUpdate", "--quiet", "install", "--plugins",
                                           "Echo Lane, Glass Pad, Tide Bank"};

std::vector<std::string> withArguments(std::vector<std::string> arguments, const std::vector<std::string>& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

mode_t modeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

bool isBundle(const fs::path& folder) {
  return fs::is_directory(folder / "Contents");
}

// Every file below `folder` that is code or a package and that others may
// write: inside a bundle or a dependency's folder, or a package in the cache.
std::vector<std::string> writableByOthers(const std::string& folder) {
  std::vector<std::string> found;
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
    const std::string path = it->path().string();
    const mode_t mode = modeOf(path);
    if (!S_ISREG(mode) || (mode & (S_IWGRP | S_IWOTH)) == 0) continue;
    const std::size_t dependencies = path.find("/dependencies/");
    bool code = it->path().extension() == ".zip" ||
                (dependencies != std::string::npos && path.find('/', dependencies + 14) != std::string::npos);
    for (fs::path up = it->path().parent_path(); !code && up.string().size() >= folder.size(); up = up.parent_path()) {
      code = isBundle(up);
    }
    if (code) found.push_back(path);
  }
  return found;
}

TEST(SharedDataFolder, InstalledCodeAndPackagesStayWritableOnlyByTheirOwner) {
  test::InstallerSandbox sandbox;
  const std::string plugins = sandbox.root().path("usr/local/lib");
  const std::vector<std::string> arguments = withArguments(kInstallAll, {"--auPath", auFolder(paths())});
  test::ProgramResult result = sandbox.run(arguments);
  ASSERT_EQ(result.exitCode, 0) << result.output << sandbox.log();
  // The second start relaxes what the first one left in the data folder.
  result = sandbox.run(arguments);
  ASSERT_EQ(result.exitCode, 0) << result.output << sandbox.log();

  ASSERT_TRUE(fs::exists(sandbox.dataFolder() + "Driftcell.core/Contents/MacOS/Driftcell"));
  ASSERT_TRUE(fs::exists(sandbox.dataFolder() + "dependencies/CorvaRuntime/lib/libcorvaruntime.1.dylib"));
  EXPECT_EQ(writableByOthers(sandbox.dataFolder()), std::vector<std::string>{});
  EXPECT_EQ(writableByOthers(plugins), std::vector<std::string>{});
  // The log stays shared by every account; the downloads are the account's own.
  EXPECT_EQ(modeOf(sandbox.dataFolder() + "corvaLynth.log") & 07777, 0666u);
  EXPECT_EQ(writableByOthers(downloadCacheFolder()), std::vector<std::string>{});
}

// A package the first run downloaded, replaced as another account could:
// by a different archive, or left in place but writable by others.
TEST(SharedDataFolder, APackageAnotherAccountMayHaveChangedIsFetchedAgainAndNeverInstalled) {
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
  };
  for (const Case& c : {Case{"owned by another account", kOtherAccount, kOtherAccount, 0644},
                        Case{"writable by all", ::geteuid(), ::getegid(), 0666}}) {
    SCOPED_TRACE(c.name);
    if (!test::mayGiveTo(c.owner, c.group)) continue;
    test::InstallerSandbox sandbox;
    const std::vector<std::string> arguments{"--skipUpdate", "--quiet", "install", "--plugins", "Glass Pad"};
    test::ProgramResult result = sandbox.run(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.output << sandbox.log();

    const std::string package = downloadCacheFolder() + "/GlassPad-1.1.0.zip";
    const std::string planted = "GlassPad.vst3/Contents/MacOS/planted";
    test::ZipBuilder().file(planted, "#!/bin/sh\n", 0755).write(package);
    ASSERT_EQ(::chown(package.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(package.c_str(), c.mode), 0);
    // The ".meta" is kept, from before this run started.
    const std::string meta = package + ".meta";
    const utimbuf past{1000000000, 1000000000};
    ASSERT_EQ(::utime(meta.c_str(), &past), 0);

    result = sandbox.run(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.output << sandbox.log();
    const std::vector<test::RequestRecord> requests = sandbox.server().requestsFor("files/releases/GlassPad-1.1.0.zip");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].ifNoneMatch, "") << "fetched whole, not confirmed";
    EXPECT_FALSE(fs::exists(sandbox.root().path("usr/local/lib/vst3/Corvalynth/") + planted));
    EXPECT_TRUE(fs::exists(sandbox.root().path("usr/local/lib/vst3/Corvalynth/GlassPad.vst3/Contents")));
  }
  SKIP_UNLESS_ROOT("to give a file to another account");
}

TEST(SharedDataFolder, OfflineAPackageOfAnotherAccountFailsItsInstallation) {
  SKIP_UNLESS_ROOT("to give a file to another account");
  test::InstallerSandbox sandbox;
  std::vector<std::string> arguments{"--skipUpdate", "--quiet", "install", "--plugins", "Glass Pad"};
  test::ProgramResult result = sandbox.run(arguments);
  ASSERT_EQ(result.exitCode, 0) << result.output << sandbox.log();
  const std::string bundle = sandbox.root().path("usr/local/lib/vst3/Corvalynth/GlassPad.vst3");
  fs::remove_all(bundle);
  const std::string package = downloadCacheFolder() + "/GlassPad-1.1.0.zip";
  ASSERT_EQ(::chown(package.c_str(), kOtherAccount, kOtherAccount), 0);

  arguments.push_back("--offlineMode");
  result = sandbox.run(arguments);
  EXPECT_EQ(result.exitCode, 1) << result.output << sandbox.log();
  EXPECT_NE(sandbox.log().find("Could not install Glass Pad."), std::string::npos) << sandbox.log();
  EXPECT_FALSE(fs::exists(bundle));
}

// Links that another account planted in the shared data folder at the names
// of its folders, pointing at a folder of its choice: never followed, and
// removed, so that the run (and every later one) goes on.
TEST(SharedDataFolder, LinksOfAnotherAccountInTheDataFolderAreRemovedNotFollowed) {
  SKIP_UNLESS_ROOT("to give a file to another account");
  for (const std::string planted : {"dependencies", "presets", "presets/echolane", "banks", "cache"}) {
    SCOPED_TRACE(planted);
    test::InstallerSandbox sandbox;
    const std::string elsewhere = sandbox.root().base() + "/elsewhere";
    fs::create_directories(elsewhere);
    const std::string link = sandbox.dataFolder() + planted;
    fs::create_directories(fs::path(link).parent_path());
    for (fs::path folder = fs::path(link).parent_path(); folder.string().size() >= sandbox.dataFolder().size() - 1;
         folder = folder.parent_path()) {
      fs::permissions(folder, fs::all_all);  // as the program shares them
    }
    fs::create_symlink(elsewhere, link);
    ASSERT_EQ(::lchown(link.c_str(), kOtherAccount, kOtherAccount), 0);

    const test::ProgramResult result = sandbox.run(kInstallAll);
    EXPECT_EQ(result.exitCode, 0) << result.output << sandbox.log();
    EXPECT_TRUE(fs::is_empty(elsewhere)) << result.output << sandbox.log();
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_NE(sandbox.log().find("Removed a link that another account put in the shared folder: " + link),
              std::string::npos);
    EXPECT_TRUE(fs::exists(sandbox.root().path("usr/local/lib/vst3/Corvalynth/GlassPad.vst3/Contents")));
  }
}

// An ostree machine lays out "/opt" and "/usr/local" as root's links into
// "/var" and hard-links those links, so that each has a second name. A
// sandbox root laid out so, the second names beside the links in the
// sandbox root's own folders, installs as with one name. Once the sandbox
// root is a sticky folder every account may add names to, the second name
// of its "opt" may be another account's doing: the run is refused, saying
// so.
TEST(SharedDataFolder, LinksNamedTwiceByTheOwnerAsOnAnOstreeMachineInstall) {
  test::InstallerSandbox sandbox;
  const std::string root = sandbox.root().root();
  fs::create_directories(root + "/var/usrlocal");
  fs::create_directories(root + "/usr");
  fs::rename(root + "/opt", root + "/var/opt");
  fs::create_symlink("var/opt", root + "/opt");
  fs::create_symlink("../var/usrlocal", root + "/usr/local");
  ASSERT_EQ(::link((root + "/opt").c_str(), (root + "/.opt").c_str()), 0);
  ASSERT_EQ(::link((root + "/usr/local").c_str(), (root + "/usr/.local").c_str()), 0);

  const test::ProgramResult result = sandbox.run(kInstallAll);
  EXPECT_EQ(result.exitCode, 0) << result.output << sandbox.log();
  EXPECT_TRUE(isBundle(root + "/var/usrlocal/lib/vst3/Corvalynth/GlassPad.vst3"));
  EXPECT_TRUE(fs::is_directory(root + "/var/opt/corvalynth/presets/echolane/Factory Presets"));

  ASSERT_EQ(::chmod(root.c_str(), 01777), 0);
  const test::ProgramResult refused = sandbox.run(kInstallAll);
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_NE(refused.output.find("'" + root + "/opt' on its way is not root's alone: it has a second name (a hard "
                                "link), which another account may have made."),
            std::string::npos)
      << refused.output;
}

TEST(SharedDataFolder, FifosAtTheNamesOfDataFilesDoNotStallARun) {
  test::InstallerSandbox sandbox;
  const std::vector<std::string> arguments{"--skipUpdate", "--quiet", "install", "--plugins", "Glass Pad"};
  test::ProgramResult result = sandbox.run(arguments);
  ASSERT_EQ(result.exitCode, 0) << result.output << sandbox.log();

  const std::string data = sandbox.dataFolder();
  for (const std::string& path : {data + "corvaLynth.log", sessionFilePath(), downloadCacheFolder() + "/index.json.meta"}) {
    fs::remove(path);
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0) << path;
  }
  result = test::runInstallerProgram(test::bundleExecutable(test::builtBundlePath()), arguments);
  EXPECT_EQ(result.exitCode, 0) << result.output;

  // Offline, so that a server address the run cannot read sends it nowhere.
  fs::remove(data + "server.txt");
  ASSERT_EQ(::mkfifo((data + "server.txt").c_str(), 0666), 0);
  result = test::runInstallerProgram(test::bundleExecutable(test::builtBundlePath()),
                                     withArguments(arguments, {"--offlineMode"}));
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace
}  // namespace corvalynth
